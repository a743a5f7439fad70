#pragma once
// Paths of this build and of its source tree that tests read: the programs
// they run, the stand-ins, their fixtures, where they save screenshots.
//
// A test program defines the ones it reads in a small source of its own that
// the build generates (`zevaved_build_paths` in the top CMakeLists.txt), not
// as compiler definitions: a definition is part of every object's key in the
// compiler cache, and an absolute path in it made a clone at another path
// compile every test object again. A name that a program reads and does not
// define fails at its link.
//
// Each stays a macro, as the tests read it; a program given the name as a
// definition of its own (the benchmarks) keeps that.

#ifndef ZEVAVED_BINARY
namespace zevaved_build_paths {
extern const char ZEVAVED_BINARY[];  // the built `zevaved`
}
#define ZEVAVED_BINARY (::zevaved_build_paths::ZEVAVED_BINARY)
#endif
#ifndef ZEVAVED_TEST_SOURCE_DIR
namespace zevaved_build_paths {
extern const char ZEVAVED_TEST_SOURCE_DIR[];  // the source folder of the module whose tests these are
}
#define ZEVAVED_TEST_SOURCE_DIR (::zevaved_build_paths::ZEVAVED_TEST_SOURCE_DIR)
#endif
#ifndef RUROZ_TEST_SOURCE_DIR
namespace zevaved_build_paths {
extern const char RUROZ_TEST_SOURCE_DIR[];  // the source folder of the app module whose tests these are
}
#define RUROZ_TEST_SOURCE_DIR (::zevaved_build_paths::RUROZ_TEST_SOURCE_DIR)
#endif
#ifndef RUROZ_WINDOW_SHOTS
namespace zevaved_build_paths {
extern const char RUROZ_WINDOW_SHOTS[];  // where window tests save their screenshots
}
#define RUROZ_WINDOW_SHOTS (::zevaved_build_paths::RUROZ_WINDOW_SHOTS)
#endif
#ifndef RUROZ_HEARD
namespace zevaved_build_paths {
extern const char RUROZ_HEARD[];  // where window tests that listen to orca save what it spoke
}
#define RUROZ_HEARD (::zevaved_build_paths::RUROZ_HEARD)
#endif
#ifndef RUROZ_ORCA_LAUNCHER
namespace zevaved_build_paths {
extern const char RUROZ_ORCA_LAUNCHER[];  // scripts/hear/orca-launcher.py, which starts orca for a walk
}
#define RUROZ_ORCA_LAUNCHER (::zevaved_build_paths::RUROZ_ORCA_LAUNCHER)
#endif
#ifndef ZEVAVED_CLAUDE_STANDIN
namespace zevaved_build_paths {
extern const char ZEVAVED_CLAUDE_STANDIN[];  // the stand-in of Claude Code's command-line tool
}
#define ZEVAVED_CLAUDE_STANDIN (::zevaved_build_paths::ZEVAVED_CLAUDE_STANDIN)
#endif
#ifndef ZEVAVED_CODEX_STANDIN
namespace zevaved_build_paths {
extern const char ZEVAVED_CODEX_STANDIN[];  // the stand-in of Codex's command-line tool
}
#define ZEVAVED_CODEX_STANDIN (::zevaved_build_paths::ZEVAVED_CODEX_STANDIN)
#endif
#ifndef ZEVAVED_CLOUD_STANDIN
namespace zevaved_build_paths {
extern const char ZEVAVED_CLOUD_STANDIN[];  // the cloud service's stand-in program
}
#define ZEVAVED_CLOUD_STANDIN (::zevaved_build_paths::ZEVAVED_CLOUD_STANDIN)
#endif
#ifndef ZEVAVED_AGENT_STANDIN_DIR
namespace zevaved_build_paths {
extern const char ZEVAVED_AGENT_STANDIN_DIR[];  // the folder of the agents' tools' stand-ins
}
#define ZEVAVED_AGENT_STANDIN_DIR (::zevaved_build_paths::ZEVAVED_AGENT_STANDIN_DIR)
#endif
#ifndef ZEVAVED_OPENER_STANDIN_DIR
namespace zevaved_build_paths {
extern const char ZEVAVED_OPENER_STANDIN_DIR[];  // the folder of the desktop's address opener stand-in
}
#define ZEVAVED_OPENER_STANDIN_DIR (::zevaved_build_paths::ZEVAVED_OPENER_STANDIN_DIR)
#endif
#ifndef ZEVAVED_SERVICE_TOOLS_DIR
namespace zevaved_build_paths {
extern const char ZEVAVED_SERVICE_TOOLS_DIR[];  // the folder of the service managers' tools' stand-ins
}
#define ZEVAVED_SERVICE_TOOLS_DIR (::zevaved_build_paths::ZEVAVED_SERVICE_TOOLS_DIR)
#endif
#ifndef ZEVAVED_SUPERVISE_FIXTURE
namespace zevaved_build_paths {
extern const char ZEVAVED_SUPERVISE_FIXTURE[];  // the supervisor tests' child program
}
#define ZEVAVED_SUPERVISE_FIXTURE (::zevaved_build_paths::ZEVAVED_SUPERVISE_FIXTURE)
#endif
#ifndef RUROZ_RECORDING_HOST
namespace zevaved_build_paths {
extern const char RUROZ_RECORDING_HOST[];  // the engine client tests' recording host
}
#define RUROZ_RECORDING_HOST (::zevaved_build_paths::RUROZ_RECORDING_HOST)
#endif
