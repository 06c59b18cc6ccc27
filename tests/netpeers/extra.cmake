# The peers' own tests are Python scripts driving them with independent clients; the
# namespace ones are labelled netns as well and skip (exit 77) where unshare -n is refused.
foreach(case lobby stun proxy natpmp igd binds)
  add_test(NAME netpeers_py_${case} COMMAND ${REZ_NETPEERS_PYTHON} -W ignore ${dir}/test_${case}.py)
  set_tests_properties(netpeers_py_${case} PROPERTIES LABELS netpeers TIMEOUT 120 SKIP_RETURN_CODE 77)
endforeach()
foreach(case netns netns_clients)
  add_test(NAME netpeers_py_${case} COMMAND ${REZ_NETPEERS_PYTHON} -W ignore ${dir}/test_${case}.py)
  set_tests_properties(netpeers_py_${case} PROPERTIES LABELS "netpeers;netns" TIMEOUT 120 SKIP_RETURN_CODE 77)
endforeach()
