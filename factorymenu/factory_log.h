// The log of factorymenu: every step goes to the Android log with the tag "FACTORY", at debug
// priority unless it reports a fault; the verdict database logs under its own tag "WORKBAY",
// as the engineering tools that read its lines expect. The texts themselves are part of the
// program's behaviour: tests and the line's engineers read them.
#pragma once

#include "platform/log.h"

#define FACTORY_LOG_TAG "FACTORY"
#define FACTORY_DB_LOG_TAG "WORKBAY"

#define LOGD(...) android_log_print(ANDROID_LOG_DEBUG, FACTORY_LOG_TAG, __VA_ARGS__)
#define LOGI(...) android_log_print(ANDROID_LOG_INFO, FACTORY_LOG_TAG, __VA_ARGS__)
#define LOGE(...) android_log_print(ANDROID_LOG_ERROR, FACTORY_LOG_TAG, __VA_ARGS__)
#define DB_LOG(...) android_log_print(ANDROID_LOG_DEBUG, FACTORY_DB_LOG_TAG, __VA_ARGS__)
