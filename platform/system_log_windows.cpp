#include "platform/system_log.h"

#include <cstdio>
#include <string>

#include "platform/wide_text_windows.h"

namespace orlen {

void SystemLogError(std::string_view message, SystemEvent event) {
  std::wstring text = Utf8ToWide(message);
  // The source is the service's name; its EventMessageFile (written by
  // "-install" and by the installer) names the program, whose message table
  // has a text for each event id with the message as insertion string %1.
  if (HANDLE source = RegisterEventSourceW(nullptr, L"Orlenbridge")) {
    const wchar_t* strings[] = {text.c_str()};
    ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, event, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
  }
  // Started from a console, the text is seen there too.
  std::fprintf(stderr, "%s\n", std::string(message).c_str());
  std::fflush(stderr);
}

}  // namespace orlen
