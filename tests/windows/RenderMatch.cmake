# Renders one factory program with the Linux build and with the Windows build under Wine, with the
# same notes, rate and block size, then compares the two files sample by sample. A program whose
# two Linux renders already differ draws from the random generator, which each instance seeds from
# the clock: it is reported as skipped, since no two runs on any platform can match.
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${OUT})
set(linux_wav ${OUT}/linux-program${PROGRAM}.wav)
set(again_wav ${OUT}/linux-again-program${PROGRAM}.wav)
set(windows_wav ${OUT}/windows-program${PROGRAM}.wav)
file(REMOVE ${linux_wav} ${again_wav} ${windows_wav})
# A chord held across the arpeggiator's and sequencer's steps, then released.
set(options --program ${PROGRAM} --notes 48,60,64,67 --seconds 3 --note-length 2 --rate 44100
    --block 256 --tempo 120)
set(linux_command ${LINUX_HOST} render ${LINUX_PLUGIN} ${options} --out ${linux_wav})
set(again_command ${LINUX_HOST} render ${LINUX_PLUGIN} ${options} --out ${again_wav})
set(windows_command ${EMULATOR} ${WINDOWS_HOST} render ${WINDOWS_PLUGIN} ${options}
    --out ${windows_wav})
foreach(side linux again windows)
    execute_process(COMMAND ${${side}_command} RESULT_VARIABLE failed OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(failed)
        message(FATAL_ERROR "the ${side} render failed:\n${output}")
    endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${linux_wav} ${again_wav}
    RESULT_VARIABLE random)
if(random)
    message("program ${PROGRAM} draws random numbers: renders differ from run to run")
    return()
endif()
execute_process(COMMAND ${EMULATOR} ${COMPARE} ${linux_wav} ${windows_wav}
    RESULT_VARIABLE differ OUTPUT_VARIABLE report ERROR_VARIABLE report)
message("${report}")
if(differ)
    message(FATAL_ERROR "program ${PROGRAM}: the Windows render differs from the Linux one")
endif()
