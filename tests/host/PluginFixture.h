// Loads the built plug-in through its entry point, as a host does.
#pragma once

#include "host/PluginHost.h"

#include <gtest/gtest.h>

class PluginFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host.load(QV_PLUGIN_PATH)) << host.error();
        host.open();
        host.setSampleRate(44100.0f);
        host.setBlockSize(512);
        host.resume();
    }

    qv::host::PluginHost host;
};
