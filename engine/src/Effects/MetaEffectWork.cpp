/*
 * Keeps running totals of the Lua evaluation, shader building and name matching spent on effects,
 * and refuses more once a bound is reached. HasRoom and the Take methods answer before work is
 * done, while Charge and ChargeCompileTime add what it cost afterwards. The scope classes put a
 * work or build account into a thread-local pointer that GetCurrent returns and put the outer one
 * back when they end, so nested scopes must end in reverse order. The default bounds are one value
 * shared by all threads.
 */
#include "Engine/MetaEffectWork.h"

#include <algorithm>

#include "foundation/Log.h"

namespace {

thread_local MetaEffectWork *t_current = nullptr;
thread_local EffectBuildAccount *t_currentBuilds = nullptr;

MetaEffectWorkBounds &Bounds() {
    static MetaEffectWorkBounds bounds = DEFAULT_META_EFFECT_WORK_BOUNDS;
    return bounds;
}

// Clamping to 0 to 1e9 seconds keeps the product at or below 1e15, which fits an int64_t. 2.5 s
// gives 2500000.
int64_t Microseconds(double seconds) { return int64_t(std::min(std::max(seconds, 0.0), 1e9) * 1e6); }

} // namespace

MetaEffectWork::MetaEffectWork(const std::string &what) : MetaEffectWork(what, GetMetaEffectWorkBounds()) {}

MetaEffectWork::MetaEffectWork(const std::string &what, const MetaEffectWorkBounds &bounds)
    : m_what(what), m_bounds(bounds), m_instructions(0), m_microseconds(0), m_outputBytes(0), m_evaluations(0),
      m_leftOut(0), m_shaderBuilds(0), m_compileText(0), m_compileMicroseconds(0), m_choiceSteps(0),
      m_choicesLeftOut(0) {}

MetaEffectWork::~MetaEffectWork() {
    if (m_leftOut == 0)
        return;
    LogPrintf(GlobalLog,
              "Error: the meta effects of %s spent their Lua work (%lld instructions, %.1f s, %u bytes of effect "
              "text in %u evaluations): %u evaluations were left out\n",
              m_what.c_str(), static_cast<long long>(m_instructions), double(m_microseconds) / 1e6,
              unsigned(m_outputBytes), unsigned(m_evaluations), unsigned(m_leftOut));
}

KeptNameAccount::KeptNameAccount(const std::string &what, uint64_t bound)
    : m_what(what), m_bound(bound), m_held(0), m_refused(0) {}

bool KeptNameAccount::Take(uint64_t bytes, const std::string &material) {
    // Comparing with the room left, not with m_held + bytes, keeps a huge request from wrapping
    // round to a small sum. With a bound of 100 and 70 held, 30 more fits exactly and 31 is
    // refused without changing m_held.
    if (m_held <= m_bound && bytes <= m_bound - m_held) {
        m_held += bytes;
        return true;
    }
    // The first refusal alone writes the line; later ones are just counted, so a large scene does
    // not flood the log.
    if (m_refused++ == 0)
        LogPrintf(GlobalLog,
                  "Error: the materials of %s keep more names for their meta effects than %llu bytes: material %.64s "
                  "and any past it draw as if their evaluations were left out\n",
                  m_what.c_str(), static_cast<unsigned long long>(m_bound), material.c_str());
    return false;
}

bool MetaEffectWork::TakeShaderBuild() {
    if (m_shaderBuilds >= MAX_ROUND_SHADER_BUILDS)
        return false;
    ++m_shaderBuilds;
    return true;
}

bool MetaEffectWork::TakeCompileText(size_t bytes) {
    // m_compileText never passes the maximum, because this check comes before each addition, so
    // the subtraction cannot go below zero.
    if (bytes > MAX_ROUND_COMPILE_TEXT - m_compileText)
        return false;
    m_compileText += bytes;
    return true;
}

int64_t MetaEffectWork::GetCompileMicrosecondsLeft() const {
    return std::max<int64_t>(MAX_ROUND_COMPILE_MICROSECONDS - m_compileMicroseconds, 0);
}

void MetaEffectWork::ChargeCompileTime(int64_t microseconds) {
    // A negative time counts as 0 and one charge counts at most the whole round's allowance. The
    // sum may still pass that allowance, which is why GetCompileMicrosecondsLeft stops at 0.
    m_compileMicroseconds += std::min(std::max<int64_t>(microseconds, 0), MAX_ROUND_COMPILE_MICROSECONDS);
}

bool MetaEffectWork::TakeChoiceSteps(int64_t steps, const std::string &pattern) {
    if (steps <= m_bounds.choiceSteps - std::min(m_choiceSteps, m_bounds.choiceSteps)) {
        m_choiceSteps += steps;
        return true;
    }
    if (m_choicesLeftOut++ == 0)
        LogPrintf(GlobalLog,
                  "Error: the choices of effect files of %s pass %lld steps of matching names: the choice for "
                  "\"%.64s%s\" and any past it are left out\n",
                  m_what.c_str(), static_cast<long long>(m_bounds.choiceSteps), pattern.c_str(),
                  pattern.size() > 64 ? "..." : "");
    return false;
}

MetaEffectWork *MetaEffectWork::GetCurrent() { return t_current; }

EffectBuildAccount::EffectBuildAccount(ChargeFunction charge) : m_charge(std::move(charge)), m_charged(0) {}

EffectBuildAccount *EffectBuildAccount::GetCurrent() { return t_currentBuilds; }

// A file is charged by its largest size so far, not once per build. After 100 bytes, a build of
// 150 charges 50 more, and a later one of 120 charges nothing and leaves the entry at 150. If the
// charge is refused, the entry stays as it was.
bool EffectBuildAccount::Hold(const std::string &fileName, const std::shared_ptr<const void> &build,
                              uint64_t bytes) {
    if (!m_charge)
        return false;
    auto found = m_held.find(fileName);
    const uint64_t held = found == m_held.end() ? 0 : found->second.bytes;
    if (bytes > held) {
        if (!m_charge(bytes - held, "effect file " + fileName))
            return false;
        m_charged += bytes - held;
    }
    Held &entry = found == m_held.end() ? m_held[fileName] : found->second;
    entry.bytes = std::max(held, bytes);
    // A null build updates the size and keeps the build already held.
    if (build)
        entry.build = build;
    return true;
}

void EffectBuildAccount::Close() {
    // Without a charge function, Hold refuses from here on; m_charged keeps its total.
    m_charge = nullptr;
    m_held.clear();
}

EffectBuildScope::EffectBuildScope(EffectBuildAccount *account)
    : m_outer(t_currentBuilds), m_set(account != nullptr) {
    // A null account leaves the thread's current one in force, so a scope can be opened without
    // checking first.
    if (m_set)
        t_currentBuilds = account;
}

EffectBuildScope::~EffectBuildScope() {
    if (m_set)
        t_currentBuilds = m_outer;
}

bool MetaEffectWork::HasRoom() const {
    return m_instructions < m_bounds.instructions && m_microseconds < Microseconds(m_bounds.seconds) &&
           m_outputBytes < m_bounds.outputBytes;
}

int64_t MetaEffectWork::GetInstructionsLeft() const { return std::max<int64_t>(m_bounds.instructions - m_instructions, 0); }

double MetaEffectWork::GetSecondsLeft() const {
    return double(std::max<int64_t>(Microseconds(m_bounds.seconds) - m_microseconds, 0)) / 1e6;
}

// Nothing is checked here, so one evaluation may carry a total past its bound. HasRoom then
// answers no, and the two Left methods give 0 rather than a negative rest.
void MetaEffectWork::Charge(int64_t instructions, int64_t microseconds, size_t outputBytes) {
    m_instructions += std::max<int64_t>(instructions, 0);
    m_microseconds += std::max<int64_t>(microseconds, 0);
    m_outputBytes += outputBytes;
    ++m_evaluations;
}

MetaEffectWorkScope::MetaEffectWorkScope(MetaEffectWork *work) : m_outer(t_current), m_set(work != nullptr) {
    if (m_set)
        t_current = work;
}

MetaEffectWorkScope::~MetaEffectWorkScope() {
    if (m_set)
        t_current = m_outer;
}

void SetMetaEffectWorkBounds(const MetaEffectWorkBounds &bounds) { Bounds() = bounds; }

const MetaEffectWorkBounds &GetMetaEffectWorkBounds() { return Bounds(); }
