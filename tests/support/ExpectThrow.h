// Checks an exception's type and message together.
#pragma once

#include <gtest/gtest.h>

#include <string>

#define EXPECT_THROW_MSG(statement, type, message)                                                 \
    do {                                                                                           \
        try {                                                                                      \
            statement;                                                                             \
            ADD_FAILURE() << "expected " #type " with \"" << (message) << "\", nothing thrown";    \
        } catch (const type& thrownError) {                                                        \
            EXPECT_EQ(std::string(thrownError.what()), std::string(message));                      \
        } catch (const std::exception& otherError) {                                               \
            ADD_FAILURE() << "expected " #type ", got another exception: " << otherError.what();   \
        }                                                                                          \
    } while (0)
