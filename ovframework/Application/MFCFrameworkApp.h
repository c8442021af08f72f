#pragma once

// The one MFC application object of a framework program, on its application class T. T gives
// a static Create(factory, framework string table, UTF-8 command line) and its unique window
// class name kWindowClassName. The program defines one static instance; FrameworkWinMain runs it.

#include "ovframework/Application/MFCFrameworkAppBase.h"

namespace OV
{
template <class T> class MFCFrameworkApp : public MFCFrameworkAppBase
{
protected:
    RCPtr<LApplicationBase> CreateApplication(const RCPtr<LControlFactory>& factory,
                                              const ConstRCPtr<LStringTable>& frameworkStringTable,
                                              const StringT<char, WCHAR>& commandLine) override
    {
        return T::Create(factory, frameworkStringTable, commandLine);
    }
    const WCHAR* GetWindowClassNameForStartup() const override { return T::kWindowClassName; }
};
} // namespace OV
