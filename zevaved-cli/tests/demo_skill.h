// The SKILL.md of the one-file "demo" skill that the folder and library command tests write.
#pragma once

#include <string>

inline const std::string kDemoSkill = "---\nname: demo\ndescription: A demo.\n---\nHello.\n";
