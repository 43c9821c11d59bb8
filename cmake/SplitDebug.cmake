# Run by `cmake --install` for each installed program and library of the Windows build: moves the
# debug information of FILE to FILE.debug beside it and leaves FILE without it (nor its symbol
# table), naming FILE.debug in a debug link (with its checksum), where a debugger finds it when the
# two are kept together.
foreach(step "--only-keep-debug;${FILE};${FILE}.debug" "--strip-all;--add-gnu-debuglink=${FILE}.debug;${FILE}")
  execute_process(COMMAND ${OBJCOPY} ${step} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "objcopy ${step} failed")
  endif()
endforeach()
