# Runs a test program under the emulator and compares its lines with those of the same program
# built natively in the same run (scripts/test.d/20-windows.sh makes that file).
# cmake "-DEMULATOR=wine..." -DPROGRAM=x.exe -DARGUMENT=dir -DEXPECTED=native.txt -DOUTPUT=out.txt -DMIN_LINES=n
#       -P compare_with_native.cmake
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGUMENT} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (${status}); its output is in ${OUTPUT}")
endif()
if(NOT EXPECTED)
  message(STATUS "no native output given: ${PROGRAM} ran, nothing compared")
  return()
endif()
# Windows programs end their lines in CR LF.
file(READ ${OUTPUT} got)
string(REPLACE "\r\n" "\n" got "${got}")
file(READ ${EXPECTED} want)
string(REGEX MATCHALL "\n" ends "${want}")
list(LENGTH ends lines)
if(lines LESS MIN_LINES)
  message(FATAL_ERROR "${EXPECTED} holds only ${lines} lines")
endif()
if(NOT got STREQUAL want)
  execute_process(COMMAND diff ${EXPECTED} ${OUTPUT})
  message(FATAL_ERROR "the Windows build's output differs from the native build's")
endif()
message(STATUS "${lines} lines equal the native build's")
