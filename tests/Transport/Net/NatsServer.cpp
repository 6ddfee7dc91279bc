/*
 * Runs a private nats-server out of a temporary directory that holds its generated config,
 * JetStream store, log and ports file. The constructor makes the directory and a random password
 * base, then calls start(). start() writes the config, launches the server through the ServerPlace
 * and waits until the ports file names the port. restart() reuses the same directory, password and
 * port.
 */
#include "Transport/Net/NatsServer.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

#include "Runtime/Dict.h"

namespace tlk::test {

NatsServer::NatsServer(std::vector<int64_t> clientUids, std::string subjectPrefix, ServerPlace place)
    : uids_(std::move(clientUids)), prefix_(std::move(subjectPrefix)), place_(std::move(place)) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tlk-nats-XXXXXX").string();
  // If no directory can be made, dir_ stays empty, start() refuses and no server runs.
  if (!mkdtemp(pattern.data())) return;
  dir_ = pattern;
  std::random_device random;
  // Each login's password is this base plus a suffix: s for the service user, and the uid for each
  // client.
  password_ = "p" + std::to_string(random()) + std::to_string(random());
  start();
}

NatsServer::~NatsServer() {
  stop();
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

void NatsServer::writeConfig() const {
  std::ofstream conf(dir_ / "nats.conf");
  conf << "jetstream { store_dir: \"" << (dir_ / "js").string() << "\" }\n";
  conf << "authorization { users = [\n";
  conf << "  { user: service, password: \"" << password_
       << "s\", permissions: { publish: \">\", subscribe: \">\" } }\n";
  // A client uid may publish only on subjects ending in its own uid, and subscribe only to its own
  // client, ice.uid.*, datanote subjects and reply inboxes. For example, uid 1001 under prefix
  // tlkit publishes on tlkit.signal.1001.
  for (int64_t uid : uids_) {
    conf << "  { user: u" << uid << ", password: \"" << password_ << uid << "\", permissions: {"
         << " publish: { allow: [\"" << prefix_ << ".signal." << uid << "\", \"" << prefix_ << ".turn." << uid
         << "\", \"" << prefix_ << ".ice.*." << uid << "\", \"" << prefix_ << ".data." << uid << "\", \""
         << prefix_ << ".datafetch." << uid << "\"] },"
         << " subscribe: { allow: [\"" << prefix_ << ".client." << uid << "\", \"" << prefix_ << ".ice."
         << uid << ".*\", \"" << prefix_ << ".datanote." << uid << "\", \"_INBOX.>\"] },"
         << " allow_responses: true } }\n";
  }
  conf << "] }\n";
}

bool NatsServer::start() {
  if (dir_.empty()) return false;
  writeConfig();
  // port_ is -1 before the first start. Once the ports file has been read it holds the port the
  // server took, so a restart asks for that same port.
  const std::string port = std::to_string(port_);
  const std::vector<std::string> argv =
      place_.launch({"nats-server", "-c", (dir_ / "nats.conf").string(), "-a", place_.address, "-p", port,
                     "--ports_file_dir", dir_.string(), "-l", (dir_ / "nats.log").string()});
  if (!process_.start(argv)) return false;
  // Ready once it wrote its ports file: {"nats":["nats://127.0.0.1:PORT"], ...}.
  const auto portsFile = dir_ / ("nats-server_" + std::to_string(process_.pid()) + ".ports");
  // The check fails while the file is missing or incomplete, because it then does not parse.
  const bool ready = process_.awaitReady(
      [&] {
        std::ifstream in(portsFile);
        std::stringstream text;
        text << in.rdbuf();
        const auto ports = dict::parse(text.str());
        const Dict* urls = ports ? dict::getArray(*ports, "nats") : nullptr;
        if (!urls || urls->empty() || !(*urls)[0].is_string()) return false;
        const std::string url = (*urls)[0].get<std::string>();
        port_ = std::stoi(url.substr(url.rfind(':') + 1));
        return true;
      },
      std::chrono::seconds(10));
  // A server that never reported its port is stopped rather than left running.
  if (!ready) stop();
  return ready;
}

void NatsServer::stop() {
  process_.stop(SIGINT);
}

bool NatsServer::restart() {
  // The same dir_ and port_ are reused, so the JetStream store and the url survive the restart.
  stop();
  return start();
}

}  // namespace tlk::test
