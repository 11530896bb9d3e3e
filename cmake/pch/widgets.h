// Precompiled once per target of the window: the libraries' common headers and the widgets
// nearly every screen and card uses.
#pragma once

#include "core.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
