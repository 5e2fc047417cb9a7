// Checks an exception's type and message together.
#pragma once

#include <gtest/gtest.h>

#include <string>

// Runs the statement once and reports a missing, different or differently worded exception as a
// non-fatal failure, so the test goes on. The wanted type is caught before std::exception, which
// would otherwise take it; types derived from it match too. The whole message must be equal. An
// exception outside std::exception passes through unless it is the wanted type.
#define EXPECT_THROW_MSG(statement, type, message)                                                 \
    do {                                                                                           \
        try {                                                                                      \
            statement;                                                                             \
            ADD_FAILURE() << "expected " #type " with \"" << (message) << "\", nothing thrown";    \
        } catch (const type& e) {                                                                  \
            EXPECT_EQ(std::string(e.what()), std::string(message));                                \
        } catch (const std::exception& e) {                                                        \
            ADD_FAILURE() << "expected " #type ", got another exception: " << e.what();            \
        }                                                                                          \
    } while (0)
