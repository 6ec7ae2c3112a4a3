# `cmake --install` into a prefix other than the configured one: the programs
# land under it, the set-up program beside the service, and the unit names
# the service program under that prefix.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DSBINDIR=... -P InstallIntoPrefix.cmake
set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result}): ${errors}")
endif()
foreach(file ${SBINDIR}/ZelmorSrv ${SBINDIR}/zelmor-setup lib/systemd/system/zelmor.service)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "not installed: ${prefix}/${file}")
  endif()
endforeach()
file(READ "${prefix}/lib/systemd/system/zelmor.service" unit)
string(FIND "${unit}" "\nExecStart=\"${prefix}/${SBINDIR}/ZelmorSrv\" -service\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the unit does not start ${prefix}/${SBINDIR}/ZelmorSrv:\n${unit}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
