# The build a user types first, on a machine without GoogleTest: it makes the programs and says
# that the tests are left out; the default preset, which runs the tests, stops instead.
# cmake -DSOURCE=... -DSCRATCH=... -DGENERATOR=... -P WithoutGoogleTest.cmake
file(REMOVE_RECURSE ${SCRATCH})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(status ${status} PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} -S ${SOURCE} -B ${SCRATCH}/plain -G ${GENERATOR}
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the plain configure failed without GoogleTest:\n${out}")
endif()
string(REGEX REPLACE "[ \n]+" " " said "${out}")
if(NOT said MATCHES "GoogleTest was not found: the programs are built, the tests and benchmarks are left out")
  message(FATAL_ERROR "the plain configure did not say that the tests are left out:\n${out}")
endif()
if(EXISTS ${SCRATCH}/plain/tests OR EXISTS ${SCRATCH}/plain/bench)
  message(FATAL_ERROR "tests or benchmarks were configured without GoogleTest")
endif()
run(${CMAKE_COMMAND} --build ${SCRATCH}/plain --target vestrel)
if(NOT status EQUAL 0 OR NOT EXISTS ${SCRATCH}/plain/vestrel)
  message(FATAL_ERROR "vestrel was not built without GoogleTest:\n${out}")
endif()

run(${CMAKE_COMMAND} -S ${SOURCE} --preset default -B ${SCRATCH}/preset
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
string(REGEX REPLACE "[ \n]+" " " said "${out}")
if(status EQUAL 0 OR NOT said MATCHES "GoogleTest was not found, and this build must have the tests")
  message(FATAL_ERROR "the default preset went on without GoogleTest (status ${status}):\n${out}")
endif()

file(REMOVE_RECURSE ${SCRATCH})
message(STATUS "without GoogleTest: programs built, tests left out; the default preset stops")
