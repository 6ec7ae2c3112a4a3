#pragma once
// The one shape in which every platform layer reports a failure, so that the
// layers above read all of them alike: what failed (the layer's own code),
// whether trying again later may succeed, the text for the log, and the errno
// of the system call that failed, where one did.
//
// Each layer names its failures in an enum class whose zero value (Ok, None)
// means success, and declares beside it, in namespace platform,
//     bool IsTemporary(Code code);
// which says which codes are temporary (a busy store, a server that did not
// answer in time): the one place that decides it for the layer.
//
// Result<T, Code> is either a value or the status that says why there is none.
//
// Header only, with no library of its own, so that every layer can use it.
// Threads: plain values.

#include <string>
#include <utility>
#include <variant>

namespace platform {

template <class Code> struct Status {
    Code code{};
    std::string text; // what failed, for the log; empty on success
    int error = 0;    // errno of the system call that failed; 0: none, or not known

    explicit operator bool() const { return code == Code{}; }
    // A later try may succeed (decided by the layer's IsTemporary).
    bool Temporary() const { return code != Code{} && IsTemporary(code); }
};

template <class T, class Code> class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Status<Code> failure) : v_(std::move(failure)) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    // The failure; a success status when there is a value.
    Status<Code> error() const { return has_value() ? Status<Code>{} : std::get<1>(v_); }

private:
    std::variant<T, Status<Code>> v_;
};

} // namespace platform
