#pragma once

class QAbstractSlider;

namespace sonvero {

// Screen readers hear `slider`'s value in percent of its range (0 to 100), and can set it so.
// Call before anything asks for the slider's accessible interface.
void readSliderInPercent(QAbstractSlider* slider);

// Installs the program's accessible interfaces (percent sliders, links) once per run.
void installAccessibleInterfaces();

} // namespace sonvero
