// Media made for the tests with the project's generator, once per test
// program (every test runs in a process of its own), in a folder that lives
// as long as the process. The name is the cache key: one name, one media
// description.
#pragma once

#include "MkMedia.h"

#include <QString>

#include <functional>

// The file AName made as AMake describes it (called only the first
// time); fails the calling test and gives the path anyway when it cannot be made.
QString CachedClip(const QString& AName, const std::function<TMediaSpec()>& AMake);
QString CachedClip(const QString& AName, const TMediaSpec& ASpec);
