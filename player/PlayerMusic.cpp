#include "player/PlayerApp.h"

// Music comes with the sound subsystem; until then the player runs silent.
void CPlayerApp::InitSound() {}
void CPlayerApp::StartMusic() {}
void CPlayerApp::UpdateMusic(float) {}
void CPlayerApp::StopMusic() {}
void CPlayerApp::ToggleMusicMute() {}
