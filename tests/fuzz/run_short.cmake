# One short fuzzing run from the seed corpus alone, so that a fixed seed gives
# the same run every time (a grown work corpus would change it and slow it).
# -DFUZZER=<binary> -DSEEDS=<seed corpus> -DWORK=<scratch dir> -DSECONDS=<n>
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
# The per-input limit is for hangs, not for slowness: this run shares the
# machine with the whole suite (cross builds, qemu, package builds), where an
# input that takes a second alone has taken over ten.
execute_process(
  COMMAND ${FUZZER} -seed=20261223 -max_total_time=${SECONDS} -timeout=60 -rss_limit_mb=2048
          -print_final_stats=1 -artifact_prefix=${WORK}/../ ${WORK} ${SEEDS}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "fuzzer failed (${result}); crash input next to ${WORK}")
endif()
