// What a screen reader learns about the two custom-painted widgets. Neither is a Qt
// control Qt already describes: without these a bar would be an anonymous client area
// and a label would say nothing at all.
//
// TGradProgress is a progress bar whose value is its Position (0 to MaxValue); TFileLabel
// is static text whose name is the whole FileName, not the shortened caption on screen.
// The tools' progress window (TJobWindow, matched by its class name) is a window named by
// its title.
#pragma once

// Registers the interface factory with Qt; the widgets' constructors call it, once is
// enough and later calls do nothing.
void InstallWidgetAccessibility();
