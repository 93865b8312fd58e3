/*
 * Keeps an effect technique's passes, variables and usage in a body that copies share until one of
 * them changes it. Once a body is shared its variables are only read: GetVariable hands out this
 * technique's own copy from m_own, or a variable from m_loose for a name the body lacks. Changes
 * to the passes, names or usage go through ChangeBody, which first splits off a private body and
 * folds both tables into it. ApplyPass gives m_own to the pass, so that the pass can find this
 * technique's values in place of the shared ones.
 */
#include "Engine/Technique.h"

#include <atomic>

#include "foundation/Log.h"

namespace {
// Clear draws a new number from here and a copy takes its source's, so equal serials other than 0
// point to the same Clear. It is atomic so that techniques cleared on different threads don't draw
// the same number.
std::atomic<uint32_t> g_techniqueSerial(0);
}

// What the effect file gave the technique, shared by its copies.
struct Technique::Body {
    std::vector<Pass> passes;
    VariableTable variables;
    UsageTable usage;
    std::string name;
    // Set once a copy shares the body: from then on no technique writes its
    // variables, and a change to it is made on a body of the changer's own.
    bool shared = false;
};

namespace {

// Stands in for a technique without a body, so reading one allocates nothing. All such techniques
// read this one object, so it must stay const.
const Technique::Body &EmptyBody() {
    static const Technique::Body empty;
    return empty;
}

} // namespace

Technique::Technique() : m_ownerName(EmptySharedText()), m_serial(0) {}

Technique::Technique(const Technique &other) : m_ownerName(EmptySharedText()), m_serial(0) { *this = other; }

Technique::~Technique() {}

// The body is shared but the technique's own variables are copied deeply, so a later set on one
// side doesn't show on the other.
Technique &Technique::operator=(const Technique &other) {
    if (this == &other)
        return *this;
    m_body = other.m_body;
    // The flag sits in the body both hold, so the source stops writing to it as well. It is never
    // taken back: even the last holder of a once shared body splits off a new one when it changes
    // something.
    if (m_body)
        m_body->shared = true;
    m_own.clear();
    // The keys are addresses of the shared body's variables; they stay right in the copy because
    // both techniques now hold that same body.
    for (const auto &entry : other.m_own)
        m_own.emplace(entry.first, std::make_shared<EffectVariable>(*entry.second));
    m_loose.clear();
    for (const auto &entry : other.m_loose)
        m_loose.emplace(entry.first, std::make_shared<EffectVariable>(*entry.second));
    m_ownerName = other.m_ownerName;
    m_passCallback = other.m_passCallback;
    m_serial = other.m_serial;
    return *this;
}

const Technique::Body &Technique::ReadBody() const { return m_body ? *m_body : EmptyBody(); }

// Gives a body that this technique alone may write. References taken earlier from ReadBody, m_own
// or m_loose may be stale after the call, so take them again.
Technique::Body &Technique::ChangeBody() {
    if (!m_body) {
        m_body = std::make_shared<Body>();
    } else if (m_body->shared) {
        // A body of its own whose variables are the ones this technique's
        // passes read now: its own copies (which whoever holds them keeps
        // writing), fresh copies of the rest.
        std::shared_ptr<Body> body = std::make_shared<Body>(*m_body);
        body->shared = false;
        OwnVariableTable replacements;
        for (auto &entry : body->variables) {
            EffectVariablePtr &variable = entry.second.variable;
            const auto own = m_own.find(variable.get());
            EffectVariablePtr replacement =
                own != m_own.end() ? own->second : std::make_shared<EffectVariable>(*variable);
            // `variable` refers into the table, so its old address must be recorded as the key
            // before the next line overwrites it. The passes still hold the old address and are
            // redirected by it below.
            replacements.emplace(variable.get(), replacement);
            variable = replacement;
        }
        for (Pass &pass : body->passes)
            pass.ReplaceVariables(replacements);
        // The body has no entry under these names, so each one adds an entry, with empty component
        // names and no usage.
        for (auto &entry : m_loose)
            body->variables[entry.first].variable = entry.second;
        m_own.clear();
        m_loose.clear();
        // The old body has to live until here, because the replacements are keyed by the addresses
        // of its variables.
        m_body = body;
    }
    return *m_body;
}

// Drops only this technique's hold on the body, so copies keep theirs. The owner name and the pass
// callback stay.
void Technique::Clear() {
    m_body.reset();
    m_own.clear();
    m_loose.clear();
    m_serial = ++g_techniqueSerial;
}

void Technique::SetName(const std::string &name) {
    if (name != ReadBody().name)
        ChangeBody().name = name;
}

const std::string &Technique::GetName() const { return ReadBody().name; }

void Technique::SetOwnerName(const std::string &ownerName) {
    if (ownerName == *m_ownerName)
        return;
    m_ownerName = MakeSharedText(ownerName);
    // Each variable holds the owner name, so a shared body must be split before it is renamed.
    // Without variables there is nothing to rename and the body is left alone.
    if (!ReadBody().variables.empty()) {
        for (auto &entry : ChangeBody().variables)
            entry.second.variable->SetOwnerName(m_ownerName);
    }
    // Finds something only when the body had no variables; otherwise ChangeBody has already moved
    // the loose ones into it.
    for (auto &entry : m_loose)
        entry.second->SetOwnerName(m_ownerName);
}

void Technique::AddPass(const Pass &pass) { ChangeBody().passes.push_back(pass); }

int Technique::GetPassCount() const { return int(ReadBody().passes.size()); }

// The index must be within GetPassCount; unlike ApplyPass, nothing checks it here.
const Pass &Technique::GetPass(int index) const { return ReadBody().passes[size_t(index)]; }

void Technique::ApplyPass(int32_t index) {
    // The callback runs even when the index is out of range. It may set variables or change the
    // body, so the body is read afresh after it.
    if (m_passCallback)
        m_passCallback(*this);
    if (index >= 0 && index < GetPassCount())
        ReadBody().passes[size_t(index)].Apply(&m_own);
}

bool Technique::NeedsTangents() const {
    for (const Pass &pass : ReadBody().passes) {
        if (pass.NeedsTangents())
            return true;
    }
    return false;
}

void Technique::DeclareVariable(const std::string &name, int32_t passIndex, const std::string &x,
                                const std::string &y, const std::string &z,
                                const std::string &w) {
    const Body &read = ReadBody();
    const auto usage = read.usage.find(name);
    // A repeated declaration returns before ChangeBody, which would split a shared body for
    // nothing.
    if (usage != read.usage.end() && usage->second.count(passIndex) && read.variables.count(name))
        return;
    Body &body = ChangeBody();
    // The first declaration decides the component names; a later one for another pass only adds
    // its usage.
    if (body.variables.find(name) == body.variables.end()) {
        VariableEntry entry;
        entry.variable = std::make_shared<EffectVariable>(MakeSharedText(name), m_ownerName);
        entry.componentNames[0] = x;
        entry.componentNames[1] = y;
        entry.componentNames[2] = z;
        entry.componentNames[3] = w;
        body.variables.emplace(name, entry);
    }
    body.usage[name].insert(passIndex);
}

// Finds or makes a variable this technique may write. With an unshared body it is the body's own;
// with a shared one it is a private copy or a loose variable. The reference points into a table
// that a later ChangeBody may empty, so don't keep it across changes.
EffectVariablePtr &Technique::GetVariable(const std::string &name) {
    if (!m_body || !m_body->shared) {
        Body &body = ChangeBody();
        auto found = body.variables.find(name);
        if (found == body.variables.end()) {
            VariableEntry entry;
            entry.variable = std::make_shared<EffectVariable>(MakeSharedText(name), m_ownerName);
            found = body.variables.emplace(name, entry).first;
        }
        return found->second.variable;
    }
    const auto found = m_body->variables.find(name);
    if (found != m_body->variables.end()) {
        // The lookup adds an empty slot the first time. It is filled with a copy of the shared
        // value, and later calls return the same copy, so earlier writes are kept.
        EffectVariablePtr &own = m_own[found->second.variable.get()];
        if (!own)
            own = std::make_shared<EffectVariable>(*found->second.variable);
        return own;
    }
    EffectVariablePtr &loose = m_loose[name];
    if (!loose)
        loose = std::make_shared<EffectVariable>(MakeSharedText(name), m_ownerName);
    return loose;
}

// Asks the usage table only: a variable that merely came from GetVariable exists but does not
// count as used.
bool Technique::IsVariableUsed(const std::string &name) const {
    return ReadBody().usage.count(name) != 0;
}

bool Technique::IsVariableUsedInPass(int32_t passIndex, const std::string &name) const {
    const UsageTable &usage = ReadBody().usage;
    auto found = usage.find(name);
    return found != usage.end() && found->second.count(passIndex) != 0;
}

const VariableTable &Technique::GetVariables() const { return ReadBody().variables; }

bool Technique::HasVariable(const std::string &name) const {
    return ReadBody().variables.count(name) != 0 || m_loose.count(name) != 0;
}

const Technique::UsageTable &Technique::GetUsage() const { return ReadBody().usage; }

const EffectVariable &Technique::Resolve(const EffectVariable &shared) const {
    return ResolveVariable(shared, &m_own);
}

EffectVariable *Technique::FindForSetter(const std::string &name) {
    // GetVariable would create a missing name, so the test comes first; a misspelt name is logged
    // and the setters then do nothing.
    if (!HasVariable(name)) {
        LogPrintf(GlobalLog, "Error: Can't find variable \"%s\" in effect \"%s\"\n", name.c_str(),
                  m_ownerName->c_str());
        return nullptr;
    }
    return GetVariable(name).get();
}

void Technique::SetTexture(const std::string &name, IDirect3DBaseTexture9 *texture) {
    if (EffectVariable *variable = FindForSetter(name))
        variable->SetTexture(texture);
}

void Technique::SetDWORD(const std::string &name, DWORD value) {
    if (EffectVariable *variable = FindForSetter(name))
        variable->SetDWORD(value);
}

void Technique::SetMatrix(const std::string &name, const D3DMATRIX &value) {
    if (EffectVariable *variable = FindForSetter(name))
        variable->SetMatrix(value);
}

void Technique::SetVector(const std::string &name, const D3DXVECTOR4 &value) {
    if (EffectVariable *variable = FindForSetter(name))
        variable->SetVector(value);
}

void Technique::SetMatrixArray(const std::string &name, const float *matrices, uint32_t count) {
    if (EffectVariable *variable = FindForSetter(name))
        variable->SetMatrixArray(matrices, count);
}

void Technique::SetVectorArray(const std::string &name, const float *vectors, uint32_t count) {
    if (EffectVariable *variable = FindForSetter(name))
        variable->SetVectorArray(vectors, count);
}

void Technique::PrintVariables() const {
    LogPrintf(GlobalLog, "Variables========================= \n");
    const auto print = [](const std::string &name, const EffectVariable &variable) {
        LogPrintf(GlobalLog, ">>> %s >>>", name.c_str());
        variable.Print();
        LogPrintf(GlobalLog, "\n");
    };
    for (const auto &entry : ReadBody().variables)
        print(entry.first, Resolve(*entry.second.variable));
    // Loose names are by definition missing from the body, so no name is printed twice.
    for (const auto &entry : m_loose)
        print(entry.first, *entry.second);
    LogPrintf(GlobalLog, "================================== \n");
}
