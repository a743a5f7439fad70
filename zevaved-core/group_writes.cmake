# Group writes: the durable queue of subscribe, unsubscribe and rollout
# requests kept in the account's partition.
target_sources(zevaved_core PRIVATE
  src/sync/group_queue.cpp
  src/sync/group_subscriptions.cpp
  src/sync/group_rollouts.cpp
  src/sync/group_send.cpp
)

if(TARGET zevaved_core_tests)
  target_sources(zevaved_core_tests PRIVATE
    tests/group_queue_test.cpp
    tests/group_rollout_test.cpp
  )
endif()
