# The agents' side: per-agent availability of shared skills, Codex's
# configuration (read and layout-keeping edits, journaled plugin switches and
# skill entries), plugin paths and group placements. TOML comes from toml++
# (header-only), included only through zevaved_core/agents/toml_reader.h.
target_sources(zevaved_core PRIVATE
  src/agents/agents.cpp
  src/agents/availability.cpp
  src/agents/codex.cpp
  src/agents/codex_changes.cpp
  src/agents/group_links.cpp
  src/agents/plugin_paths.cpp
  src/agents/toml_text.cpp
)

if(TARGET zevaved_core_tests)
  target_sources(zevaved_core_tests PRIVATE
    tests/availability_test.cpp
    tests/codex_changes_test.cpp
    tests/codex_config_test.cpp
    tests/toml_text_test.cpp
  )
endif()
