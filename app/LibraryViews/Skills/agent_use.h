#pragma once
// Whether a skill is on for an agent, as the inspector's availability
// controls and the availability sheet read it.
#include <string>

#include "ruroz_skill_core/agent_records.h"
#include "ruroz_skill_core/skill.h"

namespace ruroz {

inline bool uses(const Skill& skill, AgentTool agent) { return skill.agents.contains(std::string(rawValue(agent))); }

}  // namespace ruroz
