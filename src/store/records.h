/*
 * Models the workspace as a tree of plain values: a Database owns project lists and maps from an
 * id to notes, a board or a chat, and a Board owns its tasks, agents and requests. Records name
 * one another by id strings, not pointers, so a copied Database is fully independent. Readers
 * return a Result by value, while writers append to a Writer the caller owns.
 */
#pragma once
// The persisted workspace and its records, with the readers and writers of workspace.json and
// of the compact forms answered to the page.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "platform/result.h"

namespace movane::store {

struct Project {
  std::string id;
  std::string name;
  std::string path;
  // Compares every member, and a member added later joins in without further work; this holds for
  // all the records.
  bool operator==(const Project&) const = default;
};

struct Note {
  std::string key;
  std::string content;
  std::uint64_t updated_at = 0;
  std::string author;
  bool operator==(const Note&) const = default;
};

struct Message {
  std::string id;
  std::string role;
  std::string text;
  std::string provider;
  bool operator==(const Message&) const = default;
};

// A board saved without settings gets these initial values, so changing them changes how such
// files read.
struct TeamSettings {
  std::string leader_provider = "Codex";
  std::string worker_provider = "Codex";
  std::string leader_model;
  std::string worker_model;
  bool yolo = false;
  bool operator==(const TeamSettings&) const = default;
};

struct Task {
  std::string id;
  std::string title;
  std::string description;
  std::string scope;
  std::vector<std::string> depends_on;
  // Free text, not an enum: any string loads and is written back unchanged, so code that compares
  // it must expect unknown values.
  std::string status;
  std::string progress;
  std::string summary;
  std::optional<std::string> agent_id;
  bool operator==(const Task&) const = default;
};

struct Agent {
  std::string id;
  std::string provider;
  std::string model;
  std::string role;
  std::string status;
  std::optional<std::string> task_id;
  std::optional<std::string> session_id;
  std::optional<std::string> terminal_id;
  std::string cwd;
  std::optional<std::string> branch;
  // No value and 0 are different states and are saved differently.
  std::optional<std::uint32_t> code;
  bool operator==(const Agent&) const = default;
};

struct Request {
  std::string id;
  std::string action;
  std::string task_id;
  std::string reason;
  std::string status;
  bool operator==(const Request&) const = default;
};

struct Board {
  TeamSettings settings;
  // Reads as 0 from a file that lacks it.
  std::uint64_t revision = 0;
  std::string goal;
  std::vector<Task> tasks;
  std::vector<Agent> agents;
  std::vector<Request> requests;
  // Oldest first: keep_newest_within trims from the front, so new lines belong at the end.
  std::vector<std::string> events;
  bool operator==(const Board&) const = default;
};

struct Database {
  std::vector<Project> projects;
  std::map<std::string, std::vector<Note>> memories;
  std::vector<Project> removed_projects;
  std::map<std::string, Board> boards;
  // Messages are ordered like a board's events, with the newest last.
  std::map<std::string, std::vector<Message>> leader_chats;
  bool operator==(const Database&) const = default;
};

// Readers: one value at the reader's position.
Result<Project> deserialize_project(json::Reader& r);
Result<Note> deserialize_note(json::Reader& r);
Result<Message> deserialize_message(json::Reader& r);
Result<TeamSettings> deserialize_team_settings(json::Reader& r);
Result<Task> deserialize_task(json::Reader& r);
Result<Agent> deserialize_agent(json::Reader& r);
Result<Request> deserialize_request(json::Reader& r);
Result<Board> deserialize_board(json::Reader& r);
// Stops after the value and does not look at what follows; deserialize_database adds that check.
Result<Database> deserialize_database_value(json::Reader& r);

// The whole of workspace.json: exactly one value, whitespace around it.
Result<Database> deserialize_database(std::string_view bytes);

// Writers; the Writer decides between the pretty and the compact form.
void write_project(json::Writer& w, const Project& p);
void write_note(json::Writer& w, const Note& n);
void write_message(json::Writer& w, const Message& m);
void write_team_settings(json::Writer& w, const TeamSettings& s);
void write_task(json::Writer& w, const Task& t);
void write_agent(json::Writer& w, const Agent& a);
void write_request(json::Writer& w, const Request& r);
void write_board(json::Writer& w, const Board& b);
// The members of a board before its activity lines, inside an object the caller opened.
void write_board_fields(json::Writer& w, const Board& b);
void write_database(json::Writer& w, const Database& db);

// The bytes of workspace.json.
std::string serialize_database(const Database& db);

// Compact answers.
std::string board_to_compact(const Board& b);
// Returns text of its own, which stays valid after the record changes or goes.
std::string agent_to_compact(const Agent& a);
std::string project_to_compact(const Project& p);
std::string note_to_compact(const Note& n);

}  // namespace movane::store
