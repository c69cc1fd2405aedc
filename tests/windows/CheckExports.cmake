# Reads a PE file's export and import tables with the target's objdump. Fails unless the file
# exports exactly the names in EXPECTED and imports only system DLLs, so it runs with nothing
# beside it.
# Usage: cmake -DOBJDUMP=... -DFILE=... -DEXPECTED="VSTPluginMain;main" -P CheckExports.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${FILE} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${OBJDUMP} -p ${FILE} failed")
endif()
string(REPLACE "\n" ";" lines "${dump}")

set(exports)
set(imports)
set(in_names OFF)
foreach(line IN LISTS lines)
    if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
        set(in_names ON)
    elseif(in_names AND line MATCHES "^\t\\[ *[0-9]+\\] (.+)$")
        list(APPEND exports "${CMAKE_MATCH_1}")
    elseif(in_names)
        set(in_names OFF)
    endif()
    if(line MATCHES "^\tDLL Name: (.+)$")
        string(TOLOWER "${CMAKE_MATCH_1}" dll)
        list(APPEND imports "${dll}")
    endif()
endforeach()

list(SORT exports)
set(wanted ${EXPECTED})
list(SORT wanted)
if(NOT "${exports}" STREQUAL "${wanted}")
    message(FATAL_ERROR "${FILE} exports [${exports}], expected exactly [${wanted}]")
endif()

# What every Windows installation has; the compiler's run-time DLLs are not among them.
set(system_dlls kernel32.dll user32.dll gdi32.dll comdlg32.dll ole32.dll msvcrt.dll)
foreach(dll IN LISTS imports)
    if(NOT dll IN_LIST system_dlls)
        message(FATAL_ERROR "${FILE} needs ${dll}, which a Windows host does not provide")
    endif()
endforeach()
message(STATUS "${FILE} exports [${exports}] and imports [${imports}]")
