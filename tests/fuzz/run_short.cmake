# One short fuzzing run from the seed corpus alone and a fixed seed. Runs
# start alike but drift apart (an input's coverage can differ from one run
# to the next, and the machine's load decides how far a run gets), so a
# failure may not come back when run again: its input is kept and printed.
# -DFUZZER=<binary> -DSEEDS=<seed corpus> -DWORK=<scratch dir> -DSECONDS=<n>
# [-DOPTIONS=<more libFuzzer options, ;-separated>]
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(ARTIFACTS ${WORK}-artifacts)
file(REMOVE_RECURSE ${ARTIFACTS})
file(MAKE_DIRECTORY ${ARTIFACTS})
# The per-input limit is for hangs, not for slowness: this run shares the
# machine with the whole suite (cross builds, qemu, package builds), where an
# input that takes a second alone has taken over ten.
execute_process(
  COMMAND ${FUZZER} -seed=20261223 -max_total_time=${SECONDS} -timeout=60 -rss_limit_mb=2048
          ${OPTIONS} -print_final_stats=1 -artifact_prefix=${ARTIFACTS}/ ${WORK} ${SEEDS}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  # The build tree may be gone by the time someone reads the log (a CI
  # clone), so a small failing input is printed with it.
  file(GLOB found ${ARTIFACTS}/*)
  foreach(artifact IN LISTS found)
    file(SIZE ${artifact} size)
    if(size GREATER 4096)
      message("${artifact}: ${size} bytes, not printed")
      continue()
    endif()
    file(READ ${artifact} hex HEX)
    string(REGEX REPLACE "(................................................................................................................................)" "\\1\n" hex "${hex}")
    message("${artifact}: ${size} bytes; rebuild it with xxd -r -p:\n${hex}")
  endforeach()
  message(FATAL_ERROR "fuzzer failed (${result}); failing input in ${ARTIFACTS}")
endif()
