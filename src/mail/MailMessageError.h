#pragma once

#include "AppError.h"

// A mail that cannot be read, or an attachment that cannot be saved.
class EMailMessageError : public EAppError
{
public:
    using EAppError::EAppError;
};
