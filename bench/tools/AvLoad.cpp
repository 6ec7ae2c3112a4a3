// The antivirus engine's load, timed: opens the system's libclamav, loads
// the signature databases of the folder given and prints
//
//   load=…s signatures=N rss=…MB
//
// (the wall time of the load and compile, the signatures the library counted,
// and the process's peak resident memory after it). Used by
// bench/cycle-vs-fetchmail.sh --antivirus.

#include "platform/antivirus/AntivirusEngine.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    auto opened = platform::AntivirusEngine::Open();
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().text.c_str());
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    const platform::AntivirusStatus loaded = (*opened)->LoadSignatures(argv[1]);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!loaded) {
        std::fprintf(stderr, "%s\n", loaded.text.c_str());
        return 1;
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("load=%.2fs %s rss=%.1fMB\n", took.count(), (*opened)->VersionText().c_str(),
                static_cast<double>(usage.ru_maxrss) / 1024);
    return 0;
}
