#pragma once
// The Lua work of meta-effect evaluations, counted over a round: every
// evaluation of the materials one scene load makes (whenever they first
// prepare themselves), of the materials one round of effect updates reaches,
// or of a frame for materials that prepare themselves again while it draws.
// An evaluation has bounds of its own (LuaBounds); the round adds one over
// them all, so that a scene file of thousands of materials whose evaluations
// no build in the cache can stand for costs no more than a round allows. An
// evaluation runs within what the round has left, and once the round is
// spent none runs: the material takes what a failed evaluation gives it (the
// effect's text without what the chunks would print, built once per text and
// shared, so that a left-out evaluation holds nothing of its own), and when
// the round ends it writes one line naming what it counted for and how many it
// left out.
//
// An account counts the Lua instructions (as the sandbox counts them), the
// wall time on the Lua state's clock from the start of an evaluation to its
// end, and the effect XML the evaluations leave to be built.
//
// Pure logic: no windows.h, so the native fuzz build takes it too.

#include <cstddef>
#include <cstdint>
#include <string>

struct MetaEffectWorkBounds {
    int64_t instructions;
    double seconds;
    size_t outputBytes;
};

// The load of the scene "Night" over the engine's own effects evaluates six
// meta effects in about 40,000 instructions, 25 ms and 11 KB of output; these
// are thousands of times that, and the output a round may leave to be built
// stays a small part of what a load may hold.
const MetaEffectWorkBounds DEFAULT_META_EFFECT_WORK_BOUNDS = {200000000, 10.0, 32u << 20};

class MetaEffectWork {
public:
    // `what` names the round in its line: "scene file Night.scn".
    explicit MetaEffectWork(const std::string &what);
    MetaEffectWork(const std::string &what, const MetaEffectWorkBounds &bounds);
    // Writes the round's line when it left evaluations out.
    ~MetaEffectWork();

    // The account evaluations on this thread charge now: the one the
    // innermost scope set; null when no scope is open.
    static MetaEffectWork *GetCurrent();

    // False once any of its bounds is spent.
    bool HasRoom() const;
    int64_t GetInstructionsLeft() const;
    double GetSecondsLeft() const;
    // Counts an evaluation that ran.
    void Charge(int64_t instructions, int64_t microseconds, size_t outputBytes);
    // Counts an evaluation left out.
    void LeaveOut() { ++m_leftOut; }

    const std::string &GetWhat() const { return m_what; }
    const MetaEffectWorkBounds &GetBounds() const { return m_bounds; }
    int64_t GetInstructions() const { return m_instructions; }
    int64_t GetMicroseconds() const { return m_microseconds; }
    size_t GetOutputBytes() const { return m_outputBytes; }
    size_t GetEvaluations() const { return m_evaluations; }
    size_t GetLeftOut() const { return m_leftOut; }

private:
    MetaEffectWork(const MetaEffectWork &) = delete;
    MetaEffectWork &operator=(const MetaEffectWork &) = delete;

    std::string m_what;
    MetaEffectWorkBounds m_bounds;
    int64_t m_instructions;
    int64_t m_microseconds;
    size_t m_outputBytes;
    size_t m_evaluations;
    size_t m_leftOut;
};

// Makes `work` the account of this thread's evaluations while it lives; a
// null account leaves the current one as it is.
class MetaEffectWorkScope {
public:
    explicit MetaEffectWorkScope(MetaEffectWork *work);
    ~MetaEffectWorkScope();

private:
    MetaEffectWorkScope(const MetaEffectWorkScope &) = delete;
    MetaEffectWorkScope &operator=(const MetaEffectWorkScope &) = delete;

    MetaEffectWork *m_outer;
    bool m_set;
};

// The bounds of accounts made from now on (a host may change them; tests do).
void SetMetaEffectWorkBounds(const MetaEffectWorkBounds &bounds);
const MetaEffectWorkBounds &GetMetaEffectWorkBounds();
