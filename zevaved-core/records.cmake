# The sync error, the reply gate and the record forms of the sync, group,
# hosted, share, link, availability and removal state.
target_sources(zevaved_core PRIVATE
  src/sync/base64.cpp
  src/sync/bindings.cpp
  src/sync/checked.cpp
  src/sync/clock.cpp
  src/sync/connection.cpp
  src/sync/decode.cpp
  src/sync/engine.cpp
  src/sync/enrollment.cpp
  src/sync/replies.cpp
  src/sync/push.cpp
  src/sync/error.cpp
  src/sync/feed.cpp
  src/sync/groups.cpp
  src/sync/history.cpp
  src/sync/hosted.cpp
  src/sync/hosted_checks.cpp
  src/sync/hosted_drafts.cpp
  src/sync/hosted_listing.cpp
  src/sync/hosted_log.cpp
  src/sync/hosted_publish.cpp
  src/sync/hosted_send.cpp
  src/sync/hosted_records.cpp
  src/sync/installation.cpp
  src/sync/local_edits.cpp
  src/sync/apply_revisions.cpp
  src/sync/net.cpp
  src/sync/partition.cpp
  src/sync/pass.cpp
  src/sync/recovery.cpp
  src/sync/revision.cpp
  src/sync/shares.cpp
  src/sync/snapshot.cpp
  src/sync/strict_json.cpp
  src/sync/wire.cpp
)

if(TARGET zevaved_core_tests)
  target_sources(zevaved_core_tests PRIVATE
    tests/base64_test.cpp
    tests/engine_readers_test.cpp
    tests/group_records_test.cpp
    tests/hosted_address_test.cpp
    tests/hosted_records_test.cpp
    tests/hosted_operations_test.cpp
    tests/library_records_test.cpp
    tests/net_request_test.cpp
    tests/partition_records_test.cpp
    tests/strict_json_test.cpp
    tests/sync_connection_test.cpp
    tests/sync_engine_test.cpp
    tests/sync_bindings_test.cpp
    tests/sync_enrollment_test.cpp
    tests/sync_local_edits_test.cpp
    tests/sync_recovery_test.cpp
    tests/sync_error_test.cpp
    tests/wire_records_test.cpp
    tests/wire_checks_test.cpp
  )
endif()
