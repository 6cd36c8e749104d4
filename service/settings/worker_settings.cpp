/*
 * Turns the start settings into the value each worker gets, the export's built on top of the
 * import's.
 */
#include "service/settings/worker_settings.h"

#include "shared/text/text.h"

namespace orlen {

WorkerSettings ImportWorkerSettings(const StartSettings& s) {
  WorkerSettings w;
  w.db_name = s.db_path;
  w.db_lib = s.db_lib;
  w.db_pass = s.db_pass;
  w.db_user = s.db_user;
  w.sig_login = Trim(s.login);
  w.sig_url = Trim(s.import_url);
  w.interval = s.import_interval;
  w.proxy = s.proxy;
  w.removal_limit = s.removal_limit;
  w.removal_limit_count = s.removal_limit_count;
  return w;
}

WorkerSettings ExportWorkerSettings(const StartSettings& s) {
  // The database, login, proxy and removal limits come over from the import; its address and
  // interval come too, so both are replaced below.
  WorkerSettings w = ImportWorkerSettings(s);
  w.sig_url = Trim(s.export_url);
  w.interval = s.export_interval;
  w.offset = s.timezone_offset;
  w.export_batch = s.export_batch;
  w.export_settle = s.export_settle;
  return w;
}

}  // namespace orlen
