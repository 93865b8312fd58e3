#pragma once
// Conversions between a volume in percent and DirectSound's attenuation in
// hundredths of a decibel (5000 per decade of the percentage). DirectShow's
// IBasicAudio uses the same scale.

const int DIRECTSOUND_SILENCE = -10000;

int PercentToDirectSoundVolume(int percent);
int DirectSoundVolumeToPercent(int volume);
