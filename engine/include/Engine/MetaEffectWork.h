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
#include <functional>
#include <map>
#include <memory>
#include <string>

struct MetaEffectWorkBounds {
    int64_t instructions;
    double seconds;
    size_t outputBytes;
    // The bytes of names the materials of one load may keep for their meta
    // effects, whenever they prepare themselves (KeptNameAccount).
    uint64_t keptNameBytes = uint64_t(32) << 20;
    // The steps the round's choices of effect files may take matching names
    // (EffectManager::FindEffect: a step for each listed file a choice looks
    // at, and one for each byte of a name it matches).
    int64_t choiceSteps = DEFAULT_CHOICE_STEPS;

    // About 2 s under Wine: std::regex takes 200 to 350 ns a byte of name.
    // A choice over the tens of effects of an install takes a few thousand.
    static const int64_t DEFAULT_CHOICE_STEPS = int64_t(8) << 20;
};

// The load of the scene "Night" over the engine's own effects evaluates six
// meta effects in about 40,000 instructions, 25 ms and 11 KB of output; these
// are thousands of times that, and the output a round may leave to be built
// stays a small part of what a load may hold.
const MetaEffectWorkBounds DEFAULT_META_EFFECT_WORK_BOUNDS = {200000000, 10.0, 32u << 20, uint64_t(32) << 20};

// The shaders the effects a round builds may compile or assemble together:
// each costs the compiler and the device far more than the bytes of its text
// (an assembled shader of one line about 0.15 ms under Wine). The engine's own
// effects build two at the most each.
const size_t MAX_ROUND_SHADER_BUILDS = 2048;

// The HLSL text the effects a round builds may hand the compiler together
// (EffectXmlParser's HLSL_COMPILE_TEXT_LIMIT): 32 compiles of the largest
// text, about 2 s under Wine at the worst.
const size_t MAX_ROUND_COMPILE_TEXT = 512 * 1024;

// The processor time the HLSL compiles of the effects a round builds may take
// together (EffectXmlParser's MAX_DOCUMENT_COMPILE_MICROSECONDS): four
// compiles stopped at their budget.
const int64_t MAX_ROUND_COMPILE_MICROSECONDS = 8000000;

// The names the materials of one scene load keep for their meta effects: the
// names their evaluations read, or the key of the cached build they take.
// Each material holds its own table of them, thousands of long names at the
// most, so the load bounds them all together, for as long as its materials
// live. A material whose names find no room lets go of them and draws with
// what an evaluation left out gives; the first such writes one line naming
// the load.
class KeptNameAccount {
public:
    KeptNameAccount(const std::string &what, uint64_t bound);

    // Charges `bytes` more names for `material`; false, and nothing charged,
    // when the account has no room for them.
    bool Take(uint64_t bytes, const std::string &material);
    // Counts what a material holds after it let go of names: never refused.
    void Hold(uint64_t bytes) { m_held += bytes; }
    void Give(uint64_t bytes) { m_held -= bytes < m_held ? bytes : m_held; }

    uint64_t GetHeld() const { return m_held; }
    uint64_t GetBound() const { return m_bound; }
    size_t GetRefused() const { return m_refused; }

private:
    KeptNameAccount(const KeptNameAccount &) = delete;
    KeptNameAccount &operator=(const KeptNameAccount &) = delete;

    std::string m_what;
    uint64_t m_bound;
    uint64_t m_held;
    size_t m_refused;
};

// What the materials of one scene's loads hold of the effect files they
// chose: the build of each file, kept while the account lives (the scene and
// its materials keep it), and charged once per file through `charge`, which
// charges the scene's account of materials. A later build of the same file
// (after its text changed) takes the place of the earlier one and charges
// only what it holds more. When `charge` refuses, the file's build is not
// taken (its line is the charge's).
class EffectBuildAccount {
public:
    typedef std::function<bool(uint64_t bytes, const std::string &what)> ChargeFunction;

    explicit EffectBuildAccount(ChargeFunction charge);

    // The account the effect choices on this thread charge now: the one the
    // innermost scope set; null when no scope is open.
    static EffectBuildAccount *GetCurrent();

    // Holds `build` of `fileName` (null: only charges for one about to be
    // made) as holding `bytes`. False, and nothing held, when the charge
    // refuses what the file's build holds more than was charged for it.
    bool Hold(const std::string &fileName, const std::shared_ptr<const void> &build, uint64_t bytes);
    // The scene is gone: from now on nothing more is charged or held.
    void Close();

    uint64_t GetCharged() const { return m_charged; }
    size_t GetHeldFiles() const { return m_held.size(); }

private:
    EffectBuildAccount(const EffectBuildAccount &) = delete;
    EffectBuildAccount &operator=(const EffectBuildAccount &) = delete;

    struct Held {
        std::shared_ptr<const void> build;
        uint64_t bytes = 0;
    };
    ChargeFunction m_charge;
    std::map<std::string, Held> m_held;
    uint64_t m_charged;
};

// Makes `account` the one this thread's effect choices charge while it
// lives; a null account leaves the current one as it is.
class EffectBuildScope {
public:
    explicit EffectBuildScope(EffectBuildAccount *account);
    ~EffectBuildScope();

private:
    EffectBuildScope(const EffectBuildScope &) = delete;
    EffectBuildScope &operator=(const EffectBuildScope &) = delete;

    EffectBuildAccount *m_outer;
    bool m_set;
};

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
    // Counts one shader the round's builds hand to the compiler or assembler;
    // false, and nothing counted, once the round has built MAX_ROUND_SHADER_BUILDS.
    bool TakeShaderBuild();
    // Counts `bytes` of HLSL text the round's builds hand the compiler;
    // false, and nothing counted, when they would pass MAX_ROUND_COMPILE_TEXT.
    bool TakeCompileText(size_t bytes);
    // The processor time the round's compiles may still take, and a charge of
    // what one took.
    int64_t GetCompileMicrosecondsLeft() const;
    void ChargeCompileTime(int64_t microseconds);
    // Counts `steps` of the choice of an effect for `pattern`; false, and
    // nothing counted, when they would pass the bounds' choiceSteps: the
    // choice is left out, and the first one left out writes one line.
    bool TakeChoiceSteps(int64_t steps, const std::string &pattern);
    // The account of the names the round's materials keep; the first of them
    // opens it (with the bounds' keptNameBytes), and they keep it.
    std::shared_ptr<KeptNameAccount> &GetKeptNames() { return m_keptNames; }

    const std::string &GetWhat() const { return m_what; }
    const MetaEffectWorkBounds &GetBounds() const { return m_bounds; }
    int64_t GetInstructions() const { return m_instructions; }
    int64_t GetMicroseconds() const { return m_microseconds; }
    size_t GetOutputBytes() const { return m_outputBytes; }
    size_t GetEvaluations() const { return m_evaluations; }
    size_t GetLeftOut() const { return m_leftOut; }
    size_t GetShaderBuilds() const { return m_shaderBuilds; }
    size_t GetCompileText() const { return m_compileText; }
    int64_t GetCompileMicroseconds() const { return m_compileMicroseconds; }
    int64_t GetChoiceSteps() const { return m_choiceSteps; }
    size_t GetChoicesLeftOut() const { return m_choicesLeftOut; }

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
    size_t m_shaderBuilds;
    size_t m_compileText;
    int64_t m_compileMicroseconds;
    int64_t m_choiceSteps;
    size_t m_choicesLeftOut;
    std::shared_ptr<KeptNameAccount> m_keptNames;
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
