# add_node_tests(NAME TIMEOUT SECONDS FILES file... [ENVIRONMENT NAME=VALUE...] [FIXTURES_REQUIRED fixture])
# One ctest test that runs FILES with Node's test runner. The runner stops a
# file a minute before ctest's TIMEOUT and names it: a test that never yields
# to the event loop (a loop of promises) starves its own deadlines, and
# ctest's ceiling would name only the whole suite.
function(add_node_tests name)
  cmake_parse_arguments(arg "" "TIMEOUT;FIXTURES_REQUIRED" "FILES;ENVIRONMENT" ${ARGN})
  math(EXPR runner_timeout_ms "(${arg_TIMEOUT} - 60) * 1000")
  add_test(NAME ${name} COMMAND "${NODE_EXECUTABLE}" --test --test-timeout=${runner_timeout_ms} ${arg_FILES})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}" TIMEOUT ${arg_TIMEOUT})
  if(arg_FIXTURES_REQUIRED)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${arg_FIXTURES_REQUIRED})
  endif()
endfunction()
