#pragma once
// Effect files the binding and material tests choose from, written into a
// folder that is mounted into the main storage, with a fresh effect manager
// for every fixture.

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "Engine/EffectManager.h"
#include "MaterialTestSupport.h"

// The elements of a stage that read every variable a map feeds.
inline std::string MapStage(const std::string &slot) {
    return "   <Texture Value=\"Variable:" + slot + "\"/>\n"
           "   <TextureStageState State=\"TEXCOORDINDEX\" Value=\"Variable:" + slot + "TexCoordIndex\"/>\n"
           "   <TextureStageState State=\"TEXTURETRANSFORMFLAGS\" Value=\"Variable:" + slot + "TransformFlags\"/>\n"
           "   <SamplerState State=\"ADDRESSU\" Value=\"Variable:" + slot + "AddressU\"/>\n"
           "   <SamplerState State=\"ADDRESSV\" Value=\"Variable:" + slot + "AddressV\"/>\n";
}

// An effect file: name, condition kinds, and the technique elements.
inline std::string EffectFile(const std::string &name, const std::vector<std::string> &kinds,
                              const std::string &techniques) {
    std::string text = "<Effect>\n <Name>" + name + "</Name>\n <Condition>";
    for (const std::string &kind : kinds)
        text += "<Texture>" + kind + "</Texture>";
    return text + "</Condition>\n" + techniques + "</Effect>\n";
}

inline std::string TechniqueXml(const std::string &name, const std::string &passes) {
    return " <Technique>\n  <Name>" + name + "</Name>\n" + passes + " </Technique>\n";
}

inline std::string PassXml(const std::string &content) { return "  <Pass>\n" + content + "  </Pass>\n"; }

// Declares that a pass reads a variable (as a shader constant that nothing sends
// without a shader).
inline std::string ReadsVector(const std::string &variable, int reg) {
    return "   <VertexShaderConstant Register=\"" + std::to_string(reg) + "\" Type=\"Float4\" Value=\"Variable:" +
           variable + "\"/>\n";
}
inline std::string ReadsMatrix(const std::string &variable, int reg) {
    return "   <VertexShaderConstant Register=\"" + std::to_string(reg) + "\" Type=\"Matrix\" Value=\"Variable:" +
           variable + "\"/>\n";
}
inline std::string ReadsArray(const std::string &variable, int reg, int size) {
    return "   <VertexShaderConstant Register=\"" + std::to_string(reg) +
           "\" Type=\"Float4Array\" ArraySize=\"" + std::to_string(size) + "\" Value=\"Variable:" + variable + "\"/>\n";
}
inline std::string ReadsState(const std::string &state, const std::string &variable) {
    return "   <RenderState State=\"" + state + "\" Value=\"Variable:" + variable + "\"/>\n";
}

// The effect folder of a test; the effect manager is made afresh so that it
// lists exactly these files.
class EffectFolder {
public:
    explicit EffectFolder(const std::string &name) : m_folder(name) { EffectManager::DestroyInstance(); }
    ~EffectFolder() {
        m_mount.reset();
        EffectManager::DestroyInstance();
    }

    void Add(const std::string &file, const std::string &content) { m_folder.Write(file, content); }
    // Mounts the folder; call after the files were added (the manager lists
    // them at its first lookup).
    void Mount() { m_mount.reset(new MountedFolder(m_folder.Path())); }
    const TempFolder &Folder() const { return m_folder; }
    // Gives a file a modification time an hour from now, later than the
    // manager's listing saw, so that its next update reads the file again.
    bool StampLater(const std::string &file) const {
        HANDLE handle = CreateFileA(m_folder.File(file).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return false;
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER later;
        later.LowPart = now.dwLowDateTime;
        later.HighPart = now.dwHighDateTime;
        later.QuadPart += 3600ull * 10000000ull;
        now.dwLowDateTime = later.LowPart;
        now.dwHighDateTime = later.HighPart;
        const bool stamped = SetFileTime(handle, nullptr, nullptr, &now) != FALSE;
        CloseHandle(handle);
        return stamped;
    }
    EffectManager *Manager() { return EffectManager::GetInstance(Storage::GetMainStorage()); }

private:
    TempFolder m_folder;
    std::unique_ptr<MountedFolder> m_mount;
};

// Passes appended to `text` until it holds `bytes` bytes, each reading 512
// variables that no other pass reads (a megabyte of them is 35 passes, fewer
// than a technique may hold).
inline void AppendLargePasses(std::string &text, size_t bytes) {
    for (int variable = 0; text.size() < bytes;) {
        text += "<Pass>\n";
        for (int i = 0; i < 512; ++i)
            text += ReadsState("FOGCOLOR", "V" + std::to_string(variable++));
        text += "</Pass>\n";
    }
}

// A meta effect of about `bytes` bytes whose weight is all the effect file's
// own: half of it a Lua comment, half passes of its one technique, each pass
// reading 512 variables that no other pass reads. Its Lua reads "Shade" and
// prints the technique's name; materials of equal shades share one build.
inline std::string LargeMetaEffect(const std::string &name, size_t bytes) {
    std::string text = "<Effect>\n<Name>" + name + "</Name>\n<Condition><Texture>Diffuse</Texture></Condition>\n<lua>\n";
    while (text.size() < bytes / 2)
        text += "-- a line that only makes the effect larger, as a long comment or library would\n";
    text += "local v = Variable.Shade\nprint('<Technique><Name>Large' .. v .. '</Name>')\n</lua>\n";
    AppendLargePasses(text, bytes);
    return text + "<lua>print('</Technique>')</lua>\n</Effect>\n";
}
