#pragma once

#include "platform/game_log_budget.h"

namespace tamrel::script {

// A game's log budget, counted over its scripts' work: see velkoran::GameLogBudget.
using GameLogBudget = velkoran::GameLogBudget;

}  // namespace tamrel::script
