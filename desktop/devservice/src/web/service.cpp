#include "web/service.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "ids.hpp"
#include "json.hpp"
#include "json_depth.hpp"
#include "log.hpp"
#include "web/memory.hpp"
#include "web/pages.hpp"
#include "web/replies.hpp"
#include "web/report.hpp"
#include "web/rules.hpp"

namespace quornvale_devservice::web {

std::string stream_url(std::string_view base) {
  return std::string(base) +
         "?encoding=linear16&sample_rate=16000&channels=2&multichannel=true&interim_results=true"
         "&utterance_end_ms=1000&vad_events=true";
}

namespace {

using json = nlohmann::ordered_json;
using net::Request;
using net::Response;

// Bounds of what a request may carry.
constexpr std::size_t kNameLimit = 200;
constexpr std::size_t kLabelLimit = 64;
constexpr std::size_t kIdLimit = 64;
constexpr std::size_t kEmailLimit = 254;
constexpr std::size_t kOfferLimit = 2000;
constexpr std::size_t kLinesLimit = 10000;
constexpr std::size_t kLineLimit = 10000;
constexpr const char* kSessionCookie = "quornvale_session";

auto logger() { return quornvale_core::log::logger("quornvale_devservice::web"); }

// A request the service turns down; `handle` answers it with {"error": message}.
struct Reject {
  unsigned status;
  std::string message;
};

struct Context {
  const Request& request;
  Store& store;
  const ServiceSettings& settings;
  std::string id;  // the {id} of the path
  User user;       // the bearer's account, on routes that need one
};

json body_of(const Context& c) {
  const auto& text = c.request.body;
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return json::object();
  if (quornvale_core::json::nests_deeper_than(text, kDeepestJson)) throw Reject{400, "The body nests too deeply."};
  auto body = json::parse(text, nullptr, false);
  if (body.is_discarded()) throw Reject{400, "The body is not valid JSON (or not UTF-8)."};
  if (!body.is_object()) throw Reject{400, "The body must be a JSON object."};
  return body;
}

std::string text_field(const json& body, const char* key, std::size_t limit, bool required) {
  if (!body.contains(key) || body[key].is_null()) {
    if (required) throw Reject{400, std::string("\"") + key + "\" is missing."};
    return {};
  }
  if (!body[key].is_string()) throw Reject{400, std::string("\"") + key + "\" must be a text."};
  auto value = body[key].get<std::string>();
  if (value.size() > limit) throw Reject{400, std::string("\"") + key + "\" is too long."};
  return value;
}

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::vector<Utterance> transcript_of(const json& body) {
  if (!body.contains("transcript") || !body["transcript"].is_array())
    throw Reject{400, "\"transcript\" must be a list."};
  const auto& lines = body["transcript"];
  if (lines.size() > kLinesLimit) throw Reject{400, "\"transcript\" is too long."};
  std::vector<Utterance> out;
  for (const auto& line : lines) {
    if (!line.is_object()) throw Reject{400, "Every transcript line must be an object."};
    Utterance u{text_field(line, "id", kIdLimit, false), text_field(line, "speaker", kIdLimit, true),
                text_field(line, "text", kLineLimit, true)};
    if (u.speaker != "me" && u.speaker != "them")
      throw Reject{400, "A transcript line's speaker is \"me\" or \"them\"."};
    out.push_back(std::move(u));
  }
  return out;
}

const json& state_of(const json& body) {
  if (!body.contains("state") || !body["state"].is_object()) throw Reject{400, "\"state\" must be an object."};
  return body["state"];
}

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

Response ok() { return json_reply(200, R"({"ok":true})"); }

json deal_json(const Deal& deal) {
  json out;
  out["id"] = deal.id;
  out["name"] = deal.name;
  out["company"] = deal.company;
  const auto memory = json::parse(deal.memory, nullptr, false);
  out["memory"] = memory.is_object() ? memory : json(nullptr);
  return out;
}

Call call_of(const Context& c) {
  auto call = c.store.call(c.user.id, c.id);
  if (!call) throw Reject{404, "No such call."};
  return *call;
}

// The streamed reply: the first chunk ends with the line to say, so the overlay can show it while
// the rest is on its way.
std::vector<std::string> turn_chunks(const std::string& text) {
  constexpr std::string_view opening = R"({"say_this":")";
  auto end = opening.size();
  while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
  end = std::min(end + 1, text.size());
  const auto middle = end + (text.size() - end) / 2;
  return {text.substr(0, end), text.substr(end, middle - end), text.substr(middle)};
}

// --- the API ---

Response exchange(Context& c) {
  const auto body = body_of(c);
  const auto code = ids::read_code(text_field(body, "code", kLabelLimit, true));
  if (code.empty()) throw Reject{400, "That doesn't look like a code. It's 10 letters and numbers."};
  const auto user_id = c.store.redeem_code(code, now_ms() - c.settings.code_lifetime.count());
  if (!user_id) throw Reject{401, "That code didn't work. Get a fresh one from the website."};
  auto label = trimmed(text_field(body, "label", kLabelLimit, false));
  const auto token = ids::random_hex(32);
  c.store.add_token(*user_id, token, label.empty() ? "Desktop app" : label);
  const auto user = c.store.user(*user_id);
  quornvale_core::json::Writer w;
  w.begin_object().field("token", token).field("email", user ? user->email : "").end_object();
  return json_reply(200, w.take());
}

Response me(Context& c) {
  quornvale_core::json::Writer w;
  w.begin_object().field("email", c.user.email).key("has_offer").boolean(!c.user.offer.empty()).end_object();
  return json_reply(200, w.take());
}

Response logout(Context& c) {
  c.store.revoke_token(std::string(c.request.header("Authorization").substr(7)));
  return ok();
}

Response list_deals(Context& c) {
  json deals = json::array();
  for (const auto& deal : c.store.deals(c.user.id)) deals.push_back(deal_json(deal));
  return json_reply(200, dump(json{{"deals", deals}}));
}

Response create_deal(Context& c) {
  const auto body = body_of(c);
  const auto name = trimmed(text_field(body, "name", kNameLimit, false));
  if (name.empty()) throw Reject{400, "A lead needs a name."};
  const auto company = trimmed(text_field(body, "company", kNameLimit, false));
  return json_reply(200, dump(json{{"deal", deal_json(c.store.add_deal(c.user.id, name, company))}}));
}

// The stand-in has no calendar to read the day's meetings from.
Response today(Context&) { return json_reply(200, R"({"meetings":[]})"); }

Response create_call(Context& c) {
  const auto body = body_of(c);
  const auto deal_id = text_field(body, "deal_id", kIdLimit, true);
  if (!c.store.deal(c.user.id, deal_id)) throw Reject{404, "No such lead."};
  auto client = trimmed(text_field(body, "client", kLabelLimit, false));
  const auto id = c.store.add_call(c.user.id, deal_id, client.empty() ? "desktop" : client);
  quornvale_core::json::Writer w;
  w.begin_object().field("call_id", id).end_object();
  return json_reply(200, w.take());
}

Response consent(Context& c) {
  call_of(c);
  c.store.record_consent(c.id);
  return ok();
}

Response turn(Context& c) {
  const auto call = call_of(c);
  const auto body = body_of(c);
  if (body.contains("warm") && body["warm"] == true) return json_reply(200, R"({"ok":true,"warm":true})");
  if (call.ended_at) throw Reject{409, "This call has ended."};

  TurnInput input;
  input.transcript = transcript_of(body);
  input.state = state_of(body);
  if (body.contains("suggestions") && body["suggestions"].is_array() && !body["suggestions"].empty()) {
    input.has_suggestions = true;
    const auto& last = body["suggestions"].back();
    if (last.is_object() && last.contains("at_utterance") && last["at_utterance"].is_string()) {
      input.last_answered = last["at_utterance"].get<std::string>();
    }
  }
  input.save_me = body.contains("save_me") && body["save_me"] == true;
  if (body.contains("tone") && body["tone"].is_object()) {
    const auto& tone = body["tone"];
    if (tone.contains("pause_ms") && tone["pause_ms"].is_number()) input.pause_ms = tone["pause_ms"].get<double>();
    if (tone.contains("wps") && tone["wps"].is_number()) input.wps = tone["wps"].get<double>();
  }
  input.offer = c.user.offer;

  const auto output = suggest(input);
  if (!output) {
    Response nothing;
    nothing.status = 204;
    return nothing;
  }
  c.store.add_turn(c.id, SentTurn{now_ms(), input.save_me, output->say_this, output->objective, output->signal,
                                  output->next_move, output->alternative, output->why});
  Response response = json_reply(200, "");
  response.set_header("X-Quorn-Objective", output->objective);
  response.set_header("X-Quorn-Banner", output->banner);
  response.set_header("X-Quorn-Reason", output->reason);
  response.chunks = turn_chunks(turn_json(*output));
  response.chunk_pause_ms = c.settings.chunk_pause_ms;
  return response;
}

Response stt_token(Context& c) {
  const auto body = body_of(c);
  c.id = text_field(body, "call_id", kIdLimit, true);
  call_of(c);
  const bool real = !c.settings.deepgram_key.empty();
  const auto key = real ? c.settings.deepgram_key : ids::random_hex(32);
  // The real service's key is its owner's: only the hash of a key of our own is kept.
  c.store.set_stt_key(c.id, real ? std::string() : key, real ? "deepgram" : c.settings.stt_engine);
  quornvale_core::json::Writer w;
  w.begin_object().field("url", real ? stream_url(kDeepgramListen) : c.settings.stt_url).field("key", key).end_object();
  return json_reply(200, w.take());
}

Response explain(Context& c) {
  call_of(c);
  const auto body = body_of(c);
  const auto say_this = text_field(body, "say_this", kLineLimit, true);
  const auto next_move = text_field(body, "next_move", kLineLimit, false);
  const auto sent = c.store.turn_with_line(c.id, say_this);
  quornvale_core::json::Writer w;
  w.begin_object()
      .field("alternative", sent ? sent->alternative : "Put it in your own words: " + next_move)
      .field("why", sent ? sent->why : std::string("That line did not come from this call's suggestions."))
      .end_object();
  return json_reply(200, w.take());
}

Response end(Context& c) {
  call_of(c);
  const auto body = body_of(c);
  transcript_of(body);
  const auto& state = state_of(body);
  const auto turns = c.store.turns(c.id);
  const auto memory = memory_after_call(state, turns.empty() ? std::string() : turns.back().next_move);
  // Call ids open the call's summary page without sign-in: only for debugging. A later end (one
  // posted again, or for a call left over from a run that ended early) finds the call ended and
  // gets the same answer, so that its page takes the call as ended.
  if (c.store.end_call(c.id, dump(body["transcript"]), dump(state), memory)) {
    logger()->debug("call {} ended with {} transcript lines", c.id, body["transcript"].size());
  } else {
    logger()->debug("call {} had already ended: its end stays as it was", c.id);
  }
  quornvale_core::json::Writer w;
  w.begin_object().key("ok").boolean(true).field("summary_url", "/quornvale/call/" + c.id + "/summary").end_object();
  return json_reply(200, w.take());
}

// --- the browser pages ---

std::optional<User> browser_user(const Context& c) {
  const auto token = cookie(c.request, kSessionCookie);
  if (token.empty()) return std::nullopt;
  return c.store.user_for_token(token);
}

Response sign_in_form(Context&) { return html_reply(200, sign_in_page("")); }

Response sign_in(Context& c) {
  auto fields = form_fields(c.request.body);
  const auto email = trimmed(fields["email"]);
  const bool plausible = email.size() <= kEmailLimit && email.find('@') != std::string::npos &&
                         email.find_first_of(" \t<>\"") == std::string::npos;
  if (!plausible) return html_reply(400, sign_in_page("That doesn't look like an e-mail address."));
  const auto user = c.store.user_for_email(email);
  const auto code = ids::new_code();
  c.store.add_code(user.id, code);
  const auto browser_token = ids::random_hex(32);
  c.store.add_token(user.id, browser_token, "Browser");
  auto response = html_reply(200, code_page(user.email, ids::show_code(code)));
  response.set_header("Set-Cookie",
                      std::string(kSessionCookie) + "=" + browser_token + "; Path=/quornvale; HttpOnly; SameSite=Lax");
  return response;
}

Response setup_form(Context& c) {
  const auto user = browser_user(c);
  if (!user) return html_reply(401, sign_in_first_page());
  return html_reply(200, setup_page(user->email, user->offer, false));
}

Response setup(Context& c) {
  const auto user = browser_user(c);
  if (!user) return html_reply(401, sign_in_first_page());
  auto offer = trimmed(form_fields(c.request.body)["offer"]);
  if (offer.size() > kOfferLimit) offer.resize(kOfferLimit);
  offer = quornvale_core::json::to_valid_utf8(offer);  // a cut may split a character
  c.store.set_offer(user->id, offer);
  return html_reply(200, setup_page(user->email, offer, true));
}

Response summary(Context& c) {
  const auto call = c.store.call(c.id);
  if (!call) return html_reply(404, not_found_page());
  return html_reply(200, report_html("Call with " + call->deal.name, call_report(*call, c.store.turns(c.id))));
}

enum class Access { anyone, bearer };

struct Route {
  const char* method;
  const char* path;  // "{id}" stands for one segment
  Access access;
  Response (*handler)(Context&);
};

constexpr Route kRoutes[] = {
    {"POST", "/api/quorn/desktop/exchange", Access::anyone, exchange},
    {"GET", "/api/quorn/me", Access::bearer, me},
    {"POST", "/api/quorn/desktop/logout", Access::bearer, logout},
    {"GET", "/api/quorn/deals", Access::bearer, list_deals},
    {"POST", "/api/quorn/deals", Access::bearer, create_deal},
    {"GET", "/api/tallis/today", Access::bearer, today},
    {"POST", "/api/quorn/calls", Access::bearer, create_call},
    {"POST", "/api/quorn/calls/{id}/consent", Access::bearer, consent},
    {"POST", "/api/quorn/calls/{id}/turn", Access::bearer, turn},
    {"POST", "/api/quorn/calls/{id}/explain", Access::bearer, explain},
    {"POST", "/api/quorn/calls/{id}/end", Access::bearer, end},
    {"POST", "/api/quorn/stt/token", Access::bearer, stt_token},
    {"GET", "/quornvale/desktop", Access::anyone, sign_in_form},
    {"POST", "/quornvale/desktop", Access::anyone, sign_in},
    {"GET", "/quornvale/setup", Access::anyone, setup_form},
    {"POST", "/quornvale/setup", Access::anyone, setup},
    {"GET", "/quornvale/call/{id}/summary", Access::anyone, summary},
};

// Whether `path` fits `pattern`; the segment under "{id}" goes to `id`.
bool fits(std::string_view pattern, std::string_view path, std::string& id) {
  while (!pattern.empty() && !path.empty()) {
    const auto p_end = std::min(pattern.find('/', 1), pattern.size());
    const auto s_end = std::min(path.find('/', 1), path.size());
    const auto p = pattern.substr(0, p_end);
    const auto s = path.substr(0, s_end);
    if (p == "/{id}") {
      if (s.size() < 2 || s.size() > kIdLimit + 1) return false;
      id = std::string(s.substr(1));
    } else if (p != s) {
      return false;
    }
    pattern.remove_prefix(p_end);
    path.remove_prefix(s_end);
  }
  return pattern.empty() && path.empty();
}

}  // namespace

net::Response WebService::handle(const Request& request) {
  if (auto refused = access_.refusal(request)) return std::move(*refused);
  if (request.method == "OPTIONS") return access_.preflight(request);
  Response response;
  try {
    response = route(request);
  } catch (const Reject& reject) {
    response = error_reply(reject.status, reject.message);
  }
  access_.add_cors(request, response);
  return response;
}

net::Response WebService::route(const Request& request) {
  const auto path = request.path();
  bool known_path = false;
  for (const auto& route : kRoutes) {
    Context c{request, store_, settings_, {}, {}};
    if (!fits(route.path, path, c.id)) continue;
    known_path = true;
    if (request.method != route.method) continue;
    if (route.access == Access::bearer) {
      const auto authorization = request.header("Authorization");
      if (!authorization.starts_with("Bearer ") || authorization.size() == 7) throw Reject{401, "Sign in first."};
      auto user = store_.user_for_token(std::string(authorization.substr(7)));
      if (!user) throw Reject{401, "Your session has ended. Sign in again."};
      c.user = std::move(*user);
      // The path may hold a call id: debug only.
      logger()->debug("{} {} by {}", request.method, path, c.user.email);
    }
    return route.handler(c);
  }
  if (known_path) throw Reject{405, "That method is not allowed here."};
  if (path.starts_with("/api/")) throw Reject{404, "Not found."};
  return html_reply(404, not_found_page());
}

}  // namespace quornvale_devservice::web
