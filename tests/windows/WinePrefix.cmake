# Makes the Wine configuration PREFIX once; later runs find it ready.
cmake_minimum_required(VERSION 3.25)
if(EXISTS ${PREFIX}/system.reg)
    return()
endif()
execute_process(COMMAND wineboot -i RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
if(failed OR NOT EXISTS ${PREFIX}/system.reg)
    message(FATAL_ERROR "wineboot -i could not make the Wine configuration ${PREFIX}")
endif()
