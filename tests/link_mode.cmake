# SPDX-License-Identifier: MIT
# Configure's link mode, as a cross build finds it, against this machine's
# own: through an emulator that runs the probes as the machine would, it is
# the same; through one whose programs all fail, it links no static-pie;
# with no emulator, it keeps what links and its line says that nothing ran.
# Compared by what the build links (the fixture's "links:" line), not by
# how configure words it.
# usage: cmake -DCXX=... -DGENERATOR=... -DMAKE_PROGRAM=... -DBINARY_DIR=...
#        -P link_mode.cmake (the generator and build tool the build itself
#        uses: the machine may have no other)
find_program(env_program env REQUIRED)
find_program(false_program false REQUIRED)
# usage: link_mode(RESULT NAME [AGAIN] CMAKE_ARGUMENT...): RESULT is what the
# build links, RESULT_SAID configure's line; AGAIN configures NAME's tree
# once more, on what its cache holds, rather than a fresh one.
function(link_mode result name)
    set(dir "${BINARY_DIR}/${name}")
    if(ARGV2 STREQUAL "AGAIN")
        list(POP_FRONT ARGN)
    else()
        file(REMOVE_RECURSE "${dir}")
    endif()
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/link_mode -B ${dir}
                -G "${GENERATOR}" -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
                -DCMAKE_CXX_COMPILER=${CXX} ${ARGN}
        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT out MATCHES "-- link mode: ([^\n]*)\n-- links: ([^\n]*)")
        message(FATAL_ERROR "${name}: configure failed (${status}):\n${out}${err}")
    endif()
    message(STATUS "${name}: ${CMAKE_MATCH_2}: ${CMAKE_MATCH_1}")
    set(${result} "${CMAKE_MATCH_2}" PARENT_SCOPE)
    set(${result}_SAID "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
set(cross -DCMAKE_SYSTEM_NAME=Linux)
link_mode(native native)
link_mode(through_env through_env ${cross} -DCMAKE_CROSSCOMPILING_EMULATOR=${env_program})
link_mode(failing failing ${cross} -DCMAKE_CROSSCOMPILING_EMULATOR=${false_program})
link_mode(unrun unrun ${cross})
# Found without the run, static-pie is probed again once it can be run.
link_mode(run_later unrun AGAIN -DCMAKE_CROSSCOMPILING_EMULATOR=${false_program})
if(NOT through_env STREQUAL native)
    message(FATAL_ERROR "through an emulator that runs the probes: \"${through_env}\", natively \"${native}\"")
endif()
if(native MATCHES " PIE=ON ")
    if(NOT failing MATCHES "^STATIC=ON PIE=OFF ")
        message(FATAL_ERROR "static-pie probes that cannot run gave \"${failing}\"")
    endif()
    if(NOT unrun MATCHES "^STATIC=ON PIE=ON .* RAN=OFF$" OR NOT unrun_SAID MATCHES "not run")
        message(FATAL_ERROR "probes that were not run gave \"${unrun}\", said \"${unrun_SAID}\"")
    endif()
    if(NOT run_later STREQUAL failing)
        message(FATAL_ERROR "probes run only once the emulator came gave \"${run_later}\"")
    endif()
elseif(NOT failing STREQUAL native)
    message(FATAL_ERROR "without static-pie, an emulator's failing changed \"${native}\" to \"${failing}\"")
endif()
