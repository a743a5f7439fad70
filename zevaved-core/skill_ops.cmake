# Skill names and locations, file helpers, name folding and the Codex
# configuration reader and layout-keeping editor. Unicode comes from ICU and
# TOML from toml++ (header-only, included by src/manage/codex.cpp alone).
find_package(ICU REQUIRED COMPONENTS uc i18n)

target_sources(zevaved_core PRIVATE
  src/manage/codex.cpp
  src/manage/fold.cpp
  src/manage/mod.cpp
  src/manage/name_rules.cpp
  src/manage/ops.cpp
  src/manage/paths.cpp
  src/manage/text.cpp
)
target_link_libraries(zevaved_core PRIVATE ICU::uc ICU::i18n)

if(TARGET zevaved_core_tests)
  target_sources(zevaved_core_tests PRIVATE
    tests/codex_config_test.cpp
    tests/file_helpers_test.cpp
    tests/fold_test.cpp
    tests/names_test.cpp
  )
endif()
