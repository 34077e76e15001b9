// Short names for recorded key events, so that expected sequences read like "+Ctrl +C -C -Ctrl".
#pragma once

#include "RecordingKeyboard.h"

#include <QString>

#include <vector>

QString DescribeEvents(const std::vector<KeyEvent>& events);
