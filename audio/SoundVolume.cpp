#include "audio/SoundVolume.h"

#include <cmath>

int PercentToDirectSoundVolume(int percent) {
    // Below zero the logarithm has no value; such a level can only mean silence.
    if (percent <= 0)
        return DIRECTSOUND_SILENCE;
    float decibels = std::log10(float(percent) / 100.0f) * 5000.0f;
    return int(std::floor(decibels + 0.5f));
}

int DirectSoundVolumeToPercent(int volume) {
    if (volume == DIRECTSOUND_SILENCE)
        return 0;
    float ratio = std::pow(10.0f, float(volume) / 5000.0f);
    return int(std::floor(ratio * 100.0f + 0.5f));
}
