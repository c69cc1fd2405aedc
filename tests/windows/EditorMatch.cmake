# Takes the editor's screenshot with the Linux build and with the Windows build under Wine, both
# on the display the test runs under, and compares the two PNG files byte for byte.
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${OUT})
set(linux_png ${OUT}/editor-linux.png)
set(windows_png ${OUT}/editor-windows.png)
file(REMOVE ${linux_png} ${windows_png})
set(linux_command ${LINUX_HOST} editor ${LINUX_PLUGIN} --png ${linux_png})
set(windows_command ${EMULATOR} ${WINDOWS_HOST} editor ${WINDOWS_PLUGIN} --png ${windows_png})
foreach(side linux windows)
    execute_process(COMMAND ${${side}_command} RESULT_VARIABLE failed OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(failed)
        message(FATAL_ERROR "the ${side} screenshot failed:\n${output}")
    endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${linux_png} ${windows_png}
    RESULT_VARIABLE differ)
if(differ)
    message(FATAL_ERROR "the Windows editor draws other pixels than the Linux one: compare "
        "${linux_png} with ${windows_png}")
endif()
message("${linux_png} and ${windows_png} are the same, byte for byte")
