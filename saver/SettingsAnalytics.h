#pragma once
// What the settings dialog reports to the analytics service. The dialog calls it
// only when it has one; without it nothing is sent.

class CDisplayTable;

class ISettingsAnalytics {
public:
    virtual ~ISettingsAnalytics() {}
    // The dialog opened and found at least one display.
    virtual void OnSettingsOpened(const CDisplayTable &displays) = 0;
    // "Visit..." was pressed; the page opens after this returns.
    virtual void OnVisitWebSite() = 0;
};
