// The masking engine's start-up: builds, once, every table the engine's packages hold. Called by
// the process's ordered start-up; safe to call again (later calls do nothing) from any thread.
#pragma once

namespace sensitive_finder_engine {

// In order: the masker's kind table, the field-annotation rules, the pattern trees, the
// finder's class expressions, rules and rate limiter, the automaton's match state and the rule
// documents' indexes.
void InitEngine();

}  // namespace sensitive_finder_engine
