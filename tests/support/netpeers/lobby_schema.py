"""What the lobby test server accepts from a client: one flat JSON object per text message whose
first member is "op", checked against a per-op table of member types, bounds and required
members. Everything that does not fit is a violation; the server records it and the test fails.

Bounds on strings are the escaped sizes the client writes: the UTF-8 bytes plus one for each
quote, backslash, line feed, carriage return and tab. Other control characters never appear
(the client drops them), so one is a violation too, except in the chat report, which writes them
as \\u00XX escapes (six bytes each).
"""
import json
import re

HEX8 = re.compile(r"^[0-9a-f]{8}$")
HEX64 = re.compile(r"^[0-9a-f]{64}$")
ENDPOINT = re.compile(r"^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3}):(\d{1,5})$")


def escaped_size(text, controls=False):
    size = len(text.encode("utf-8")) + sum(text.count(c) for c in '"\\\n\r\t')
    if controls:  # written as \u00XX: five bytes more than the one they stand for
        size += 5 * sum(1 for c in text if ord(c) < 32 and c not in "\n\r\t")
    return size


class Violation(Exception):
    pass


def _str(bound, pattern=None, choices=None, controls=False):
    """controls: the text may hold other control characters, which the client writes as
    \\u00XX (the chat report does; every other request drops them)."""
    def check(name, v):
        if not isinstance(v, str):
            raise Violation("%s: not a string" % name)
        if not controls and any(ord(c) < 32 and c not in "\n\r\t" for c in v):
            raise Violation("%s: control character" % name)
        if escaped_size(v, controls) > bound:
            raise Violation("%s: %d bytes over the bound %d" % (name, escaped_size(v, controls), bound))
        if pattern is not None and v and not pattern.match(v):
            raise Violation("%s: malformed %r" % (name, v[:40]))
        if choices is not None and v not in choices:
            raise Violation("%s: %r is not one of %s" % (name, v[:40], sorted(choices)))
    return check


def _int(lo, hi):
    def check(name, v):
        if isinstance(v, bool) or not isinstance(v, int):
            raise Violation("%s: not an integer" % name)
        if v < lo or v > hi:
            raise Violation("%s: %d outside %d..%d" % (name, v, lo, hi))
    return check


def _bool(name, v):
    if not isinstance(v, bool):
        raise Violation("%s: not true or false" % name)


def _members(spec, allow_extra=False):
    """spec: name -> (checker, required)."""
    def check(name, v):
        if not isinstance(v, dict):
            raise Violation("%s: not an object" % name)
        for key, (checker, required) in spec.items():
            if key in v:
                checker("%s.%s" % (name, key), v[key])
            elif required:
                raise Violation("%s: %s missing" % (name, key))
        if not allow_extra:
            extra = [k for k in v if k not in spec]
            if extra:
                raise Violation("%s: unknown member %s" % (name, extra[0]))
    return check


def _array(item, lo=0, hi=1 << 30):
    def check(name, v):
        if not isinstance(v, list):
            raise Violation("%s: not an array" % name)
        if len(v) < lo or len(v) > hi:
            raise Violation("%s: %d elements outside %d..%d" % (name, len(v), lo, hi))
        for i, e in enumerate(v):
            item("%s[%d]" % (name, i), e)
    return check


def _sized(checker, limit):
    def check(name, v):
        size = len(json.dumps(v, ensure_ascii=False, separators=(",", ":")).encode())
        if size > limit:
            raise Violation("%s: %d bytes over %d" % (name, size, limit))
        checker(name, v)
    return check


def _endpoint(name, v):
    _str(160)(name, v)
    m = ENDPOINT.match(v)
    if not m or any(int(m.group(i)) > 255 for i in range(1, 5)) or not 1 <= int(m.group(5)) <= 65535:
        raise Violation("%s: %r is no address:port" % (name, v[:40]))


def _bind(name, v):
    _str(135)(name, v)
    host, sep, port = v.rpartition(":")
    if not sep or not port.isdigit() or not 1 <= int(port) <= 65535:
        raise Violation("%s: %r has no port" % (name, v[:40]))


R, O = True, False
INT32 = _int(-(1 << 31), (1 << 31) - 1)
SLOT = _int(0, 1023)

MOD_ROW = _members({
    "id": (_str(199), R), "ver": (_str(71), R), "n": (_str(131), R), "f": (_str(387), R),
    "nf": (_str(387), O),
})
MOD_OFFER = _sized(_members({"pkgs": (_array(MOD_ROW, 0, 16), R)}), 2000)
# The game's codec adds its own keys to the settings, so unknown members are allowed there.
MATCH_CAPS = _sized(_members({
    "v": (_int(1, 1), R), "input_delay": (_int(0, 255), R), "input_prediction": (_int(1, 255), O),
    "session_variant": (INT32, O), "force_turn": (_bool, R), "force_input_relay": (_bool, R),
    "relay": (_str(11, choices={"host"}), O), "relay_via": (_str(11, choices={"ice"}), O),
    "rollback": (_bool, R), "mod_plan": (_array(MOD_ROW, 0, 16), R),
    "mod_set": (_str(1027), R), "mod_cosmetic_allow": (_str(1027), R),
}, allow_extra=True), 4000)

TITLE = _members({
    "game_name": (_str(131), R), "game_version": (_str(67), R),
    "disc_fp": (_str(64, pattern=HEX64), R), "ruleset_id": (_str(99), R),
    "max_slots": (_int(0, 64), R),
})

SIGNAL = {
    "lobby_id": (_str(87), R), "to_player_id": (_str(87), R), "type": (INT32, R),
    "flag": (INT32, R), "text": (_str(4095), R),
}

OPS = {
    "hello": {"display_name": (_str(135), R), "game_name": (_str(135), R), "session": (_str(2047), O)},
    "list": {"game_name": (_str(135), O), "game_version": (_str(71), O)},
    "create": {
        "name": (_str(263), R), "game_name": (_str(135), R), "game_version": (_str(71), R),
        "password": (_str(263), R), "max_slots": (_int(2, 8), R), "allow_spectators": (_bool, R),
        "host_bind": (_bind, R), "display_name": (_str(135), R), "match_caps": (MATCH_CAPS, O),
    },
    "join": {
        "lobby_id": (_str(87), R), "password": (_str(263), R), "guest_bind": (_bind, R),
        "display_name": (_str(135), R), "game_name": (_str(135), R), "game_version": (_str(71), R),
        "mod_offer": (MOD_OFFER, O),
    },
    "leave": {},
    "kick": {"slot": (SLOT, R)},
    "move": {"from_slot": (SLOT, R), "to_slot": (SLOT, R)},
    "seat_move": {"to_slot": (SLOT, R)},
    "seat_swap_request": {"target_slot": (SLOT, R)},
    "seat_swap_answer": {"accept": (_bool, R), "asker_player_id": (_str(87), R)},
    "set_ready": {"ready": (_bool, R), "mod_offer": (MOD_OFFER, O)},
    "set_match_caps": {"match_caps": (MATCH_CAPS, O)},
    "start": {"match_caps": (MATCH_CAPS, O)},
    "chat": {"text": (_str(519), R)},
    "server_chat": {"game_name": (_str(135), R), "text": (_str(519), R)},
    "chat_report": {
        "v": (_int(1, 1), R), "reason": (_str(1023, controls=True), R),
        "note": (_str(1023, controls=True), R), "game": (_str(1023, controls=True), R),
        "game_version": (_str(1023, controls=True), R), "platform": (_str(1023, controls=True), R),
        "server": (_str(1023, controls=True), R), "lobby": (_str(1023, controls=True), R),
        "scope": (_str(1023, choices={"lobby", "server"}), R),
        "mids": (_array(_str(95, controls=True), 1, 16), R),
    },
    "set_blocks": {"accounts": (_array(_str(79), 0, 1000), R)},
    "signal": SIGNAL,
    "probe_signal": SIGNAL,
    "get_turn_credentials": {},
    "desync_report": {
        "v": (_int(1, 1), R), "lobby_id": (_str(87), R), "game_version": (_str(67), R),
        "tick": (_int(0, (1 << 32) - 1), R), "partition": (_str(95), R),
        "mine": (_str(8, pattern=HEX8), R), "theirs": (_str(8, pattern=HEX8), R),
        "role": (_str(5, choices={"host", "guest"}), R), "disc_fp": (_str(64, pattern=HEX64), R),
        "mod_exempt": (_str(511), R),
    },
    "ping": {},
    "automatch_rulesets": {"game_name": (_str(131), R)},
    "automatch_queue": {
        "titles": (_array(TITLE, 1, 1), R), "mods_enabled": (_bool, R),
        "mod_exempt": (_array(_str(323), 0, 64), R), "ice_relay": (_bool, O),
        "rtt_ms": (_int(0, 60000), O),
    },
    "automatch_cancel": {},
    "automatch_accept": {"ticket_id": (_str(83), R), "accept": (_bool, R)},
    "automatch_rtt": {"rtt_ms": (_int(0, 60000), R)},
    "set_host_endpoint": {"host_endpoint": (_endpoint, R)},
    "path_report": {"path": (_str(7, choices={"direct", "fail"}), R)},
}

# Size limits of whole messages as the client builds them (bytes of the JSON text).
MESSAGE_LIMITS = {"create": 5119, "join": 5887, "set_ready": 4351, "set_match_caps": 4351,
                  "start": 5119, "desync_report": 1023, "automatch_queue": 2047}
MESSAGE_LIMIT = 12287


def _pairs(pairs):
    seen = set()
    for k, _ in pairs:
        if k in seen:
            raise Violation("duplicate member %r" % k)
        seen.add(k)
    return dict(pairs)


def parse_request(text):
    """Returns the request object, or raises Violation with a short reason."""
    size = len(text.encode("utf-8"))
    if size > MESSAGE_LIMIT:
        raise Violation("message of %d bytes over %d" % (size, MESSAGE_LIMIT))
    try:
        obj = json.loads(text, object_pairs_hook=_pairs)
    except Violation:
        raise
    except ValueError as exc:
        raise Violation("not JSON: %s" % exc)
    if not isinstance(obj, dict):
        raise Violation("not a JSON object")
    keys = list(obj)
    if not keys or keys[0] != "op":
        raise Violation("first member is not op")
    op = obj["op"]
    if not isinstance(op, str) or op not in OPS:
        raise Violation("unknown op %r" % (op if isinstance(op, str) else type(op).__name__))
    if op in MESSAGE_LIMITS and size > MESSAGE_LIMITS[op]:
        raise Violation("%s of %d bytes over %d" % (op, size, MESSAGE_LIMITS[op]))
    _members(dict(OPS[op]))(op, {k: v for k, v in obj.items() if k != "op"})
    return obj


HTTP_BODIES = {
    "/auth/discord/start": {},
    "/auth/discord/poll": {"code": (_str(158), R)},
    "/auth/challenge": {"player_id": (_str(126), R)},
    "/auth/session": {"player_id": (_str(126), R), "nonce": (_str(127), R),
                      "proof": (_str(64, pattern=HEX64), R)},
    "/auth/handle": {"player_id": (_str(126), R), "nonce": (_str(127), R),
                     "proof": (_str(64, pattern=HEX64), R), "handle": (_str(158), R)},
    "/auth/secret/revoke": {"player_id": (_str(126), R), "nonce": (_str(127), R),
                            "proof": (_str(64, pattern=HEX64), R)},
}


def parse_http_body(path, raw):
    try:
        text = raw.decode("utf-8", errors="strict")
    except UnicodeDecodeError:
        raise Violation("%s: body is not UTF-8" % path)
    try:
        obj = json.loads(text, object_pairs_hook=_pairs)
    except Violation:
        raise
    except ValueError as exc:
        raise Violation("%s: body is not JSON: %s" % (path, exc))
    _members(HTTP_BODIES[path])(path, obj)
    return obj
