#!/usr/bin/python3
"""Lobby test server: the websocket lobby, the account endpoints and a control API on one
127.0.0.1 port (aiohttp), an automatch probe echo and an input relay on UDP ports of its own.

    lobby_server.py [--bind 127.0.0.1] [--record FILE] [--ping-secs N] [--auth-lifetime S]

Prints "LISTENING port=N probe_port=P relay_port=R" and runs until stdin ends (or 120 s).
Rooms live in memory. Every request goes through the strict schema of lobby_schema.py; what
breaks it is recorded as a violation (GET /test/violations) and answered with an error.
The choices this server makes where the client's side leaves them open are listed in
README.md beside this file.
"""
import argparse
import asyncio
import hashlib
import hmac
import itertools
import json
import os
import secrets
import struct
import sys
import time

from aiohttp import WSMsgType, web
import aiohttp.web_ws
from aiohttp.http_websocket import WebSocketReader

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import np_common  # noqa: E402
from lobby_schema import Violation, parse_http_body, parse_request  # noqa: E402

SPECTATOR_SLOT_BASE = 64
SPECTATOR_RELAY_BASE = 8
MAX_SPECTATORS = 4
PROBE_MAGIC = 0x4E504231
PROBE_TYPE = 200

STATE = None  # the one server state, set in main()


# ---- Strict websocket reading ---------------------------------------------------------------

class StrictReader(WebSocketReader):
    """aiohttp's frame reader with the checks a server owes RFC 6455 that aiohttp leaves out:
    every client frame masked, no reserved bits, control frames short and final, text strictly
    UTF-8 (also across fragments). Frames are checked on the raw bytes before aiohttp reads them."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.np_conn = None
        self.np_pending = []
        self._np_buf = bytearray()
        self._np_text = None  # bytes of a fragmented text message in progress
        self._np_paused = False

    def np_violation(self, what):
        if self.np_conn is not None:
            STATE.violation(self.np_conn, "frame", what)
        else:
            self.np_pending.append(what)

    def feed_data(self, data):
        self._np_buf += data
        self._np_scan()
        return super().feed_data(data)

    def _np_scan(self):
        buf = self._np_buf
        for _ in range(100000):  # bounded: one round per whole frame held
            if len(buf) < 2:
                return
            b0, b1 = buf[0], buf[1]
            fin, rsv, opcode = b0 & 0x80, b0 & 0x70, b0 & 0x0F
            masked, length = b1 & 0x80, b1 & 0x7F
            pos = 2
            if length == 126:
                if len(buf) < 4:
                    return
                length = struct.unpack(">H", buf[2:4])[0]
                pos = 4
            elif length == 127:
                if len(buf) < 10:
                    return
                length = struct.unpack(">Q", buf[2:10])[0]
                pos = 10
            need = pos + (4 if masked else 0) + length
            if len(buf) < need:
                return
            payload = bytearray(buf[pos + (4 if masked else 0):need])
            if masked:
                key = buf[pos:pos + 4]
                for i in range(len(payload)):
                    payload[i] ^= key[i & 3]
            else:
                self.np_violation("unmasked client frame (opcode %d)" % opcode)
            if rsv:
                self.np_violation("reserved bits set")
            if opcode >= 8 and (length > 125 or not fin):
                self.np_violation("control frame long or fragmented")
            if opcode == 1 or (opcode == 0 and self._np_text is not None):
                self._np_text = (self._np_text or b"") + bytes(payload) if opcode == 0 else bytes(payload)
                if fin:
                    try:
                        self._np_text.decode("utf-8", errors="strict")
                    except UnicodeDecodeError:
                        self.np_violation("text frame is not UTF-8")
                    self._np_text = None
            elif opcode == 2:
                self.np_violation("binary frame")
            elif opcode not in (0, 8, 9, 10):
                self.np_violation("unknown opcode %d" % opcode)
            del buf[:need]


aiohttp.web_ws.WebSocketReader = StrictReader


# ---- State ------------------------------------------------------------------------------------

class Conn:
    def __init__(self, ws, request, player_id):
        self.ws = ws
        self.request = request
        self.player_id = player_id
        self.remote_ip = request.remote or "127.0.0.1"
        self.display_name = ""
        self.game_name = ""
        self.account = ""
        self.session_ok = False
        self.room = None
        self.delay_ms = 0
        self.blocks = []
        self.automatch = None  # ticket dict while queued
        self.cooldown_until = 0.0
        self.rtt_ms = -1
        self.tail = None  # the last delayed send, so that later events keep their order
        self.list_filter = None  # (game_name, game_version) of the conn's last list request
        self.listed = None  # the lobbies last sent to it in a lobby_list


class Member:
    def __init__(self, conn, slot, bind):
        self.conn = conn
        self.slot = slot
        self.bind = bind
        self.ready = False
        self.path = ""
        self.path_fresh = False
        self.mod_offer = None


class Room:
    def __init__(self, lobby_id, host, req):
        self.lobby_id = lobby_id
        self.session_id = int(lobby_id.split("-")[1]) + 1000
        self.name = req.get("name", "Lobby")
        self.game_name = req.get("game_name", "")
        self.game_version = req.get("game_version", "dev")
        self.password = req.get("password", "")
        self.max_slots = req.get("max_slots", 2)
        self.allow_spectators = req.get("allow_spectators", False)
        self.caps = req.get("match_caps")
        self.host = host
        self.members = []  # seated and spectating Member rows
        self.host_endpoint_advertised = ""
        self.automatch = False

    def seated(self):
        return sorted((m for m in self.members if m.slot < SPECTATOR_SLOT_BASE), key=lambda m: m.slot)

    def spectators(self):
        return sorted((m for m in self.members if m.slot >= SPECTATOR_SLOT_BASE), key=lambda m: m.slot)

    def member(self, conn):
        for m in self.members:
            if m.conn is conn:
                return m
        return None

    def at(self, slot):
        for m in self.members:
            if m.slot == slot:
                return m
        return None

    def free_seat(self):
        used = {m.slot for m in self.members}
        for s in range(self.max_slots):
            if s not in used:
                return s
        return None

    def free_spectator(self):
        used = {m.slot for m in self.members}
        for s in range(SPECTATOR_SLOT_BASE, SPECTATOR_SLOT_BASE + MAX_SPECTATORS):
            if s not in used:
                return s
        return None


def bind_port(endpoint):
    _, _, port = endpoint.rpartition(":")
    return port if port.isdigit() else "0"


class Server:
    def __init__(self, args):
        self.args = args
        self.rec = np_common.Recorder(args.record)
        self.conns = {}
        self.rooms = {}
        self.ids = itertools.count(1)
        self.room_ids = itertools.count(1)
        self.mids = itertools.count(1)
        self.tickets = itertools.count(1)
        self.launch_force = None  # {"transport":..., "relay_via":...} from the control API
        self.modes = {"auth_503": False, "auto_consent": False, "turn_fail": False,
                      "probe_signal_unsupported": False, "queue_full": False,
                      "need_account": False, "automatch_off": False, "ping_secs": args.ping_secs,
                      "country": "ZZ", "ignore_pings": False}
        self.rulesets = [{"id": "duel", "label": "Duel", "caps_summary": "delay 2, rollback",
                          "game_version": "", "match_caps": {"v": 1, "input_delay": 2,
                                                             "rollback": True}}]
        self.queue = []  # automatch tickets waiting
        self.offers = {}  # ticket id -> offer shared by two tickets
        # accounts
        self.auth_lifetime = args.auth_lifetime
        self.codes = {}     # code -> {"t": created, "consent": bool, "account": player_id}
        self.accounts = {}  # player_id -> {"secret","handle","username","revoked"}
        self.nonces = {}    # nonce -> player_id (single use)
        self.sessions = {}  # token -> player_id
        # every sign-in value handed out or received, for the tests' scans of what the client leaks
        self.issued = {"secret": [], "session": [], "code": [], "nonce": [], "proof": []}
        self.auth_faults = {"poll_403": False, "challenge_500": False, "auth_delay": 0.0}
        self.probe_port = 0
        self.relay = None

    # -- records
    def violation(self, conn, where, what):
        who = conn.player_id if conn else ""
        self.rec.add("violation", player_id=who, where=where, what=what)
        sys.stderr.write("lobby_server: violation from %s (%s): %s\n" % (who or "?", where, what))

    # -- sending
    async def send(self, conn, obj):
        if conn is None or conn.ws.closed:
            return
        text = json.dumps(obj, ensure_ascii=False, separators=(",", ":"))
        self.rec.add("event", player_id=conn.player_id, op=obj.get("op"), text=text)
        prev = conn.tail
        if conn.delay_ms:
            # Delayed events go out in order without holding up the other members.
            delay = conn.delay_ms / 1000.0

            async def later():
                await asyncio.sleep(delay)
                if prev is not None:
                    await prev
                await self.write(conn, text)
            conn.tail = asyncio.ensure_future(later())
            return
        if prev is not None and not prev.done():
            await prev
        await self.write(conn, text)

    async def write(self, conn, text):
        if conn.ws.closed:
            return
        try:
            await conn.ws.send_str(text)
        except (ConnectionError, RuntimeError):
            pass

    async def error(self, conn, code, detail="", **extra):
        obj = {"op": "error", "code": code, "detail": detail}
        obj.update(extra)
        await self.send(conn, obj)

    # -- room descriptions
    def member_row(self, m):
        row = {"slot": m.slot, "player_id": m.conn.player_id, "display_name": m.conn.display_name,
               "ready": m.ready, "country": self.modes["country"], "path": m.path, "path_fresh": m.path_fresh}
        if m.mod_offer is not None:
            row["mod_offer"] = m.mod_offer
        return row

    def endpoints(self, room, for_member=None):
        host = room.member(room.host)
        if room.host_endpoint_advertised:
            host_ep = room.host_endpoint_advertised
        else:
            host_ep = "%s:%s" % (room.host.remote_ip, bind_port(host.bind)) if host else ""
        guest = None
        if for_member is not None and for_member.conn is not room.host:
            guest = for_member
        else:
            for m in room.seated():
                if m.conn is not room.host:
                    guest = m
                    break
        guest_ep = "%s:%s" % (guest.conn.remote_ip, bind_port(guest.bind)) if guest else ""
        return host_ep, guest_ep

    def room_state(self, room, m, op):
        host_ep, guest_ep = self.endpoints(room, m)
        obj = {"op": op, "lobby_id": room.lobby_id, "session_id": room.session_id,
               "local_slot": m.slot, "host_endpoint": host_ep, "guest_endpoint": guest_ep,
               "host_player_id": room.host.player_id, "player_count": len(room.seated()),
               "max_slots": room.max_slots,
               "all_ready": all(x.ready for x in room.seated()) and len(room.seated()) > 1,
               "allow_spectators": room.allow_spectators, "max_spectators": MAX_SPECTATORS,
               "spectator_count": len(room.spectators()),
               "spectator_slot_base": SPECTATOR_SLOT_BASE,
               "spectator_relay_base": SPECTATOR_RELAY_BASE}
        return self.with_members(room, obj)

    def with_members(self, room, obj):
        """Appends the settings and the member lists behind the scalar members."""
        if room.caps is not None:
            obj["match_caps"] = room.caps
        obj["slots"] = [self.member_row(x) for x in room.seated()]
        obj["spectators"] = [self.member_row(x) for x in room.spectators()]
        return obj

    async def update_room(self, room):
        for m in list(room.members):
            await self.send(m.conn, self.room_state(room, m, "lobby_update"))

    def lobby_list(self, conn, game_name=None, game_version=None):
        players = []
        for c in self.conns.values():
            if not c.display_name:
                continue
            players.append({"display_name": c.display_name, "country": self.modes["country"],
                            "lobby_id": c.room.lobby_id if c.room else "",
                            "lobby_name": c.room.name if c.room else "",
                            "hosting": bool(c.room and c.room.host is c), "tag": "",
                            "account": c.account, "game_name": c.game_name})
        lobbies = []
        for r in self.rooms.values():
            if r.automatch:
                continue
            if game_name and r.game_name != game_name:
                continue
            if game_version and r.game_version != game_version:
                continue
            lobbies.append({"lobby_id": r.lobby_id, "name": r.name, "game_name": r.game_name,
                            "game_version": r.game_version, "player_count": len(r.seated()),
                            "max_slots": r.max_slots, "has_password": bool(r.password),
                            "host_country": self.modes["country"], "allow_spectators": r.allow_spectators,
                            "max_spectators": MAX_SPECTATORS,
                            "spectator_count": len(r.spectators()),
                            "host_rtt_ms": r.host.rtt_ms})
        return {"op": "lobby_list", "players": players, "lobbies": lobbies}

    async def push_lists(self):
        """As a lobby server does when lobbies change: every connection that has asked for a
        list gets a new lobby_list (its own filter) whenever the lobbies in it changed."""
        for c in list(self.conns.values()):
            if c.list_filter is None or c.ws.closed:
                continue
            listing = self.lobby_list(c, *c.list_filter)
            if listing["lobbies"] != c.listed:
                c.listed = listing["lobbies"]
                await self.send(c, listing)

    async def leave_room(self, conn, op="left"):
        room = conn.room
        if room is None:
            return
        conn.room = None
        m = room.member(conn)
        if m:
            room.members.remove(m)
        await self.send(conn, {"op": op})
        if room.host is conn:
            for x in list(room.members):
                x.conn.room = None
                await self.send(x.conn, {"op": "lobby_closed"})
            room.members.clear()
            self.rooms.pop(room.lobby_id, None)
        else:
            await self.update_room(room)

    def mods_missing(self, room, offer):
        plan = (room.caps or {}).get("mod_plan", [])
        have = {p["id"] for p in (offer or {}).get("pkgs", [])}
        return [p for p in plan if p["id"] not in have]

    # -- launch
    def choose_transport(self, room):
        if self.launch_force:
            return self.launch_force.get("transport", "direct"), self.launch_force.get("relay_via", "")
        caps = room.caps or {}
        if caps.get("force_input_relay"):
            return "relay", ""
        # Spectators watch through the input relay: a room with any is launched over it.
        if room.spectators():
            return "relay", ""
        if caps.get("relay_via") == "ice":
            return "ice", "ice"
        if caps.get("relay") == "host":
            if any(m.path == "fail" for m in room.seated() if m.conn is not room.host):
                return "relay", ""
            return "host", ""
        return "direct", ""

    async def launch(self, room):
        transport, relay_via = self.choose_transport(room)
        relay_ep = "127.0.0.1:%d" % self.relay.port if transport == "relay" else ""
        self.relay.reset(room)
        for m in list(room.members):
            host_ep, guest_ep = self.endpoints(room, m)
            obj = {"op": "launch", "lobby_id": room.lobby_id, "transport": transport,
                   "relay_endpoint": relay_ep, "relay_via": relay_via,
                   "host_endpoint": host_ep, "guest_endpoint": guest_ep,
                   "player_count": len(room.seated()), "max_slots": room.max_slots,
                   "session_id": room.session_id, "host_spectates": False,
                   "local_slot": m.slot, "host_player_id": room.host.player_id,
                   "spectator_slot_base": SPECTATOR_SLOT_BASE,
                   "spectator_relay_base": SPECTATOR_RELAY_BASE}
            await self.send(m.conn, self.with_members(room, obj))
        self.rec.add("launch", lobby_id=room.lobby_id, transport=transport, relay_endpoint=relay_ep)

    # -- automatch
    async def automatch_pair(self):
        by_rule = {}
        for t in self.queue:
            by_rule.setdefault(t["ruleset_id"], []).append(t)
        for rule, waiting in by_rule.items():
            while len(waiting) >= 2:
                a, b = waiting.pop(0), waiting.pop(0)
                self.queue.remove(a)
                self.queue.remove(b)
                offer = {"tickets": [a, b], "accepted": set()}
                label = next((r["label"] for r in self.rulesets if r["id"] == rule), rule)
                for me, other in ((a, b), (b, a)):
                    self.offers[me["ticket_id"]] = offer
                    est = max(0, me["rtt_ms"]) + max(0, other["rtt_ms"])
                    await self.send(me["conn"], {
                        "op": "automatch_found", "ticket_id": me["ticket_id"],
                        "opponent": other["conn"].display_name, "opponent_country": "ZZ",
                        "ruleset_id": rule, "label": label, "est_rtt_ms": est, "accept_secs": 15})

    async def automatch_room(self, offer):
        a, b = offer["tickets"]
        host, guest = a["conn"], b["conn"]
        room = Room("room-%d" % next(self.room_ids), host,
                    {"name": "Automatch", "game_name": a["game_name"],
                     "game_version": a["game_version"], "max_slots": 2})
        rule = next((r for r in self.rulesets if r["id"] == a["ruleset_id"]), None)
        room.caps = dict(rule["match_caps"]) if rule and "match_caps" in rule else None
        room.automatch = True
        self.rooms[room.lobby_id] = room
        room.members.append(Member(host, 0, "0.0.0.0:0"))
        room.members.append(Member(guest, 1, "0.0.0.0:0"))
        host.room = guest.room = room
        host.automatch = guest.automatch = None
        await self.send(host, self.room_state(room, room.member(host), "created"))
        await self.send(guest, self.room_state(room, room.member(guest), "joined"))


# ---- Request handlers -------------------------------------------------------------------------

async def op_hello(s, c, r):
    c.display_name = r["display_name"]
    c.game_name = r["game_name"]
    token = r.get("session", "")
    if token:
        pid = s.sessions.get(token)
        if pid is None:
            s.violation(c, "hello", "unknown session token")
            await s.error(c, "bad_session")
        else:
            c.session_ok = True
            c.account = pid


async def op_list(s, c, r):
    c.list_filter = (r.get("game_name"), r.get("game_version"))
    listing = s.lobby_list(c, *c.list_filter)
    c.listed = listing["lobbies"]
    await s.send(c, listing)


async def op_create(s, c, r):
    if c.room:
        return await s.error(c, "already_in_lobby", "create")
    room = Room("room-%d" % next(s.room_ids), c, r)
    s.rooms[room.lobby_id] = room
    c.room = room
    c.display_name = r["display_name"] or c.display_name
    room.members.append(Member(c, 0, r["host_bind"]))
    await s.send(c, s.room_state(room, room.members[0], "created"))
    await s.update_room(room)


async def op_join(s, c, r):
    if c.room:
        return await s.error(c, "already_in_lobby", "join")
    room = s.rooms.get(r["lobby_id"])
    if room is None or room.automatch:
        return await s.error(c, "lobby_not_found", "join")
    if room.password and r["password"] != room.password:
        return await s.error(c, "bad_password", "join")
    if r["game_name"] != room.game_name or r["game_version"] != room.game_version:
        return await s.error(c, "version_mismatch", "join")
    missing = s.mods_missing(room, r.get("mod_offer"))
    if missing:
        return await s.send(c, {"op": "need_mods", "lobby_id": room.lobby_id,
                                "host_player_id": room.host.player_id, "can_transfer": True,
                                "mods": missing})
    slot = room.free_seat()
    if slot is None and room.allow_spectators:
        slot = room.free_spectator()
    if slot is None:
        return await s.error(c, "lobby_full", "join")
    c.display_name = r["display_name"] or c.display_name
    m = Member(c, slot, r["guest_bind"])
    m.mod_offer = r.get("mod_offer")
    room.members.append(m)
    c.room = room
    await s.send(c, s.room_state(room, m, "joined"))
    await s.update_room(room)


async def op_leave(s, c, r):
    await s.leave_room(c, "left")


def host_room(c):
    return c.room if c.room and c.room.host is c else None


def needs_room(host=False):
    """Handler guard: the caller must sit in a room (and host it); else error not_in_lobby
    (not_host) with the op as detail. The handler gets the room as a fourth argument."""
    def wrap(fn):
        op = fn.__name__[3:]

        async def run(s, c, r):
            room = host_room(c) if host else c.room
            if room is None:
                return await s.error(c, "not_host" if host else "not_in_lobby", op)
            return await fn(s, c, r, room)
        run.__name__ = fn.__name__
        return run
    return wrap


@needs_room(host=True)
async def op_kick(s, c, r, room):
    m = room.at(r["slot"])
    if m is None or m.conn is c:
        return await s.error(c, "bad_slot", "kick")
    await s.leave_room(m.conn, "kicked")


def slot_ok(room, slot):
    return slot < room.max_slots or SPECTATOR_SLOT_BASE <= slot < SPECTATOR_SLOT_BASE + MAX_SPECTATORS


@needs_room(host=True)
async def op_move(s, c, r, room):
    m = room.at(r["from_slot"])
    if m is None or not slot_ok(room, r["to_slot"]) or room.at(r["to_slot"]):
        return await s.error(c, "bad_slot", "move")
    m.slot = r["to_slot"]
    await s.update_room(room)


@needs_room(host=False)
async def op_seat_move(s, c, r, room):
    m = room.member(c)
    if not slot_ok(room, r["to_slot"]) or room.at(r["to_slot"]):
        return await s.error(c, "bad_slot", "seat_move")
    m.slot = r["to_slot"]
    await s.update_room(room)


@needs_room(host=False)
async def op_seat_swap_request(s, c, r, room):
    target = room.at(r["target_slot"])
    if target is None or target.conn is c:
        return await s.error(c, "bad_slot", "seat_swap_request")
    me = room.member(c)
    await s.send(target.conn, {"op": "seat_swap_ask", "asker_player_id": c.player_id,
                               "asker_name": c.display_name, "from_slot": me.slot})


@needs_room(host=False)
async def op_seat_swap_answer(s, c, r, room):
    asker = next((m for m in room.members if m.conn.player_id == r["asker_player_id"]), None)
    if asker is None:
        return await s.error(c, "bad_player", "seat_swap_answer")
    await s.send(asker.conn, {"op": "seat_swap_result", "accept": r["accept"]})
    if r["accept"]:
        me = room.member(c)
        me.slot, asker.slot = asker.slot, me.slot
        await s.update_room(room)


@needs_room(host=False)
async def op_set_ready(s, c, r, room):
    m = room.member(c)
    m.ready = r["ready"]
    if "mod_offer" in r:
        m.mod_offer = r["mod_offer"]
    await s.update_room(room)


@needs_room(host=True)
async def op_set_match_caps(s, c, r, room):
    if "match_caps" in r:
        room.caps = r["match_caps"]
    await s.update_room(room)


@needs_room(host=True)
async def op_start(s, c, r, room):
    if "match_caps" in r:
        room.caps = r["match_caps"]
    if len(room.seated()) < 2:
        return await s.error(c, "not_enough_players", "start")
    await s.launch(room)


@needs_room(host=False)
async def op_chat(s, c, r, room):
    obj = {"op": "chat", "text": r["text"], "from_player_id": c.player_id,
           "from_account": c.account, "from": c.display_name, "mid": "m%d" % next(s.mids),
           "system": False}
    for m in list(room.members):
        if c.account and c.account in m.conn.blocks:
            continue
        await s.send(m.conn, obj)


async def op_server_chat(s, c, r):
    obj = {"op": "server_chat", "text": r["text"], "from_player_id": c.player_id,
           "from_account": c.account, "from": c.display_name, "mid": "m%d" % next(s.mids)}
    for other in list(s.conns.values()):
        if other.game_name == r["game_name"] and not (c.account and c.account in other.blocks):
            await s.send(other, obj)


async def op_chat_report(s, c, r):
    s.rec.add("chat_report", player_id=c.player_id, report=r)


async def op_set_blocks(s, c, r):
    c.blocks = list(r["accounts"])


def signal_targets(room, c, to):
    """An empty recipient means the room host; from the host it means every other member."""
    if to:
        return [m.conn for m in room.members if m.conn.player_id == to]
    if room.host is c:
        return [m.conn for m in room.members if m.conn is not c]
    return [room.host]


async def op_signal(s, c, r):
    room = c.room
    if room is None or (r["lobby_id"] and r["lobby_id"] != room.lobby_id):
        return await s.error(c, "not_in_lobby", "signal")
    targets = signal_targets(room, c, r["to_player_id"])
    if not targets:
        return await s.error(c, "bad_player", "signal")
    for t in targets:
        await s.send(t, {"op": "signal", "type": r["type"], "flag": r["flag"], "text": r["text"],
                         "from_player_id": c.player_id})


async def op_probe_signal(s, c, r):
    if s.modes["probe_signal_unsupported"]:
        return await s.error(c, "unsupported", "probe_signal")
    room = s.rooms.get(r["lobby_id"])
    if room is None:
        return await s.error(c, "lobby_not_found", "probe_signal")
    if r["to_player_id"]:
        targets = [x for x in s.conns.values() if x.player_id == r["to_player_id"]]
    else:
        targets = [room.host]
    for t in targets:
        await s.send(t, {"op": "probe_signal", "text": r["text"], "from_player_id": c.player_id,
                         "lobby_id": room.lobby_id, "flag": r["flag"], "type": r["type"]})


async def op_get_turn_credentials(s, c, r):
    if s.modes["turn_fail"]:
        return await s.send(c, {"op": "turn_credentials", "ok": False, "error": "turn_disabled"})
    ttl = 600
    user = "%d:%s" % (int(time.time()) + ttl, c.player_id)
    password = hmac.new(b"netpeers-turn", user.encode(), hashlib.sha1).hexdigest()
    await s.send(c, {"op": "turn_credentials", "ok": True, "error": "", "stun_host": "127.0.0.1",
                     "stun_port": 3478, "turn_host": "127.0.0.1", "turn_port": 3478,
                     "username": user, "password": password, "ttl_secs": ttl})


async def op_desync_report(s, c, r):
    s.rec.add("desync_report", player_id=c.player_id, report=r)


async def op_ping(s, c, r):
    await s.send(c, {"op": "pong"})


async def op_automatch_rulesets(s, c, r):
    if s.modes["automatch_off"]:
        return await s.error(c, "automatch_off", "automatch_rulesets")
    await s.send(c, {"op": "automatch_rulesets_ok",
                     "probe": {"endpoint": "127.0.0.1:%d" % s.probe_port, "magic": PROBE_MAGIC,
                               "type": PROBE_TYPE},
                     "rulesets": s.rulesets})


async def op_automatch_queue(s, c, r):
    title = r["titles"][0]
    code = None
    if s.modes["automatch_off"]:
        code = "automatch_off"
    elif s.modes["need_account"] and not c.session_ok:
        code = "need_account"
    elif time.monotonic() < c.cooldown_until:
        code = "cooldown"
    elif c.automatch is not None:
        code = "already_queued"
    elif c.room is not None:
        code = "already_in_lobby"
    elif not any(x["id"] == title["ruleset_id"] for x in s.rulesets):
        code = "unknown_ruleset"
    elif not title["disc_fp"]:
        code = "need_disc_fp"
    elif title["max_slots"] != 2:
        code = "slots_not_pooled"
    elif r["mods_enabled"]:
        code = "mods_not_pooled"
    elif s.modes["queue_full"]:
        code = "queue_full"
    if code == "cooldown":
        return await s.error(c, code, "automatch_queue",
                             retry_secs=max(1, int(c.cooldown_until - time.monotonic() + 0.999)))
    if code:
        return await s.error(c, code, "automatch_queue")
    ticket = {"ticket_id": "t%d" % next(s.tickets), "conn": c, "ruleset_id": title["ruleset_id"],
              "game_name": title["game_name"], "game_version": title["game_version"],
              "rtt_ms": r.get("rtt_ms", -1)}
    ticket["since"] = time.monotonic()
    c.automatch = ticket
    s.queue.append(ticket)
    pool = sum(1 for t in s.queue if t["ruleset_id"] == title["ruleset_id"])
    await s.send(c, {"op": "automatch_queued", "ticket_id": ticket["ticket_id"],
                     "titles": [{"ruleset_id": title["ruleset_id"], "pool": pool}],
                     "probe": {"endpoint": "127.0.0.1:%d" % s.probe_port, "magic": PROBE_MAGIC,
                               "type": PROBE_TYPE}})
    # Everyone already waiting for this ruleset hears the new pool size.
    for t in list(s.queue):
        if t is not ticket and t["ruleset_id"] == title["ruleset_id"]:
            await s.send(t["conn"], {"op": "automatch_status", "ticket_id": t["ticket_id"],
                                     "queued_secs": int(time.monotonic() - t["since"]),
                                     "titles": [{"ruleset_id": t["ruleset_id"], "pool": pool}]})
    await s.automatch_pair()


async def op_automatch_cancel(s, c, r):
    t = c.automatch
    if t is not None:
        if t in s.queue:
            s.queue.remove(t)
        s.offers.pop(t["ticket_id"], None)
        c.automatch = None
    await s.send(c, {"op": "automatch_cancelled"})


async def op_automatch_accept(s, c, r):
    t = c.automatch
    offer = s.offers.get(r["ticket_id"])
    if t is None or offer is None or t["ticket_id"] != r["ticket_id"]:
        return await s.error(c, "unknown_ticket", "automatch_accept")
    await s.send(c, {"op": "automatch_accept_ok", "accept": r["accept"]})
    other = next(x for x in offer["tickets"] if x is not t)
    if not r["accept"]:
        c.automatch = None
        c.cooldown_until = time.monotonic() + 30
        for x in offer["tickets"]:
            s.offers.pop(x["ticket_id"], None)
        s.queue.append(other)
        pool = sum(1 for q in s.queue if q["ruleset_id"] == other["ruleset_id"])
        await s.send(other["conn"], {"op": "automatch_requeue",
                                     "titles": [{"ruleset_id": other["ruleset_id"], "pool": pool}]})
        return
    offer["accepted"].add(t["ticket_id"])
    if len(offer["accepted"]) == 2:
        for x in offer["tickets"]:
            s.offers.pop(x["ticket_id"], None)
        await s.automatch_room(offer)


async def op_automatch_rtt(s, c, r):
    c.rtt_ms = r["rtt_ms"]
    if c.automatch is not None:
        c.automatch["rtt_ms"] = r["rtt_ms"]
    await s.send(c, {"op": "automatch_rtt_ok"})


@needs_room(host=True)
async def op_set_host_endpoint(s, c, r, room):
    room.host_endpoint_advertised = r["host_endpoint"]
    for m in room.members:
        if m.conn is not c:
            m.path, m.path_fresh = "", False
    await s.update_room(room)


async def op_path_report(s, c, r):
    room = c.room
    if room is None or room.host is c:
        return await s.error(c, "not_guest", "path_report")
    m = room.member(c)
    m.path, m.path_fresh = r["path"], True
    await s.update_room(room)


HANDLERS = {name[3:]: fn for name, fn in list(globals().items()) if name.startswith("op_")}


# ---- Websocket endpoint ----------------------------------------------------------------------

async def heartbeat(s, conn):
    for _ in range(10000):
        secs = s.modes["ping_secs"]
        await asyncio.sleep(secs if secs > 0 else 1.0)
        if conn.ws.closed:
            return
        if secs > 0:
            try:
                await conn.ws.ping(b"hb")
            except (ConnectionError, RuntimeError):
                return


async def ws_handler(request):
    s = STATE
    ws = web.WebSocketResponse(autoping=False, max_msg_size=65536, compress=False)
    if not ws.can_prepare(request).ok:
        return web.Response(status=404, text="not a websocket upgrade\n")
    await ws.prepare(request)
    conn = Conn(ws, request, "p%04d" % next(s.ids))
    s.conns[conn.player_id] = conn
    reader = request.protocol._payload_parser
    if isinstance(reader, StrictReader):
        reader.np_conn = conn
        for what in reader.np_pending:
            s.violation(conn, "frame", what)
    s.rec.add("connect", player_id=conn.player_id, remote=conn.remote_ip, path=request.path)
    await s.send(conn, {"op": "welcome", "player_id": conn.player_id})
    hb = asyncio.ensure_future(heartbeat(s, conn))
    try:
        async for msg in ws:
            if msg.type == WSMsgType.TEXT:
                try:
                    req = parse_request(msg.data)
                except Violation as exc:
                    s.violation(conn, "request", str(exc))
                    s.rec.add("request", player_id=conn.player_id, op=None, text=msg.data[:4096])
                    await s.error(conn, "bad_request", "schema")
                    continue
                s.rec.add("request", player_id=conn.player_id, op=req["op"], text=msg.data)
                await HANDLERS[req["op"]](s, conn, req)
                await s.push_lists()
            elif msg.type == WSMsgType.PONG:
                s.rec.add("pong", player_id=conn.player_id)
            elif msg.type == WSMsgType.PING:
                # RFC 6455 5.5.2: a ping is answered with a pong carrying its payload.
                s.rec.add("ping", player_id=conn.player_id)
                if not s.modes.get("ignore_pings"):
                    try:
                        await ws.pong(msg.data)
                    except (ConnectionError, RuntimeError):
                        pass
            elif msg.type == WSMsgType.BINARY:
                s.violation(conn, "frame", "binary message")
            elif msg.type == WSMsgType.ERROR:
                s.violation(conn, "frame", "reader error: %s" % ws.exception())
                break
    finally:
        hb.cancel()
        s.rec.add("disconnect", player_id=conn.player_id)
        await s.leave_room(conn, "left")
        if conn.automatch in s.queue:
            s.queue.remove(conn.automatch)
        s.conns.pop(conn.player_id, None)
        await s.push_lists()
    return ws


# ---- Account endpoints ---------------------------------------------------------------------

def json_response(status, obj):
    return web.Response(status=status, text=json.dumps(obj), content_type="application/json")


def secret_key(secret):
    return hashlib.sha256(secret.encode()).hexdigest().encode()


def proof_for(secret, nonce):
    return hmac.new(secret_key(secret), nonce.encode(), hashlib.sha256).hexdigest()


async def auth_handler(request):
    s = STATE
    path = request.path
    raw = await request.read()
    s.rec.add("http", path=path, body=raw.decode("utf-8", "replace")[:2048])
    if request.content_type != "application/json":
        s.violation(None, path, "content type %r" % request.content_type)
    try:
        body = parse_http_body(path, raw)
    except Violation as exc:
        s.violation(None, path, str(exc))
        return json_response(400, {"error": "bad_request"})
    if path == "/auth/discord/start":
        if s.modes["auth_503"]:
            return json_response(503, {"error": "discord_not_configured"})
        code = secrets.token_hex(6)
        s.issued["code"].append(code)
        s.codes[code] = {"t": time.monotonic(), "consent": s.modes["auto_consent"], "account": None}
        url = "http://%s/auth/consent?code=%s" % (request.host, code)
        return json_response(200, {"url": url, "code": code})
    if path == "/auth/discord/poll":
        entry = s.codes.get(body["code"])
        if entry is None:
            return json_response(404, {"error": "unknown_code"})
        if time.monotonic() - entry["t"] > s.auth_lifetime:
            return json_response(403, {"error": "expired"})
        if s.auth_faults["poll_403"]:
            return json_response(403, {"error": "denied"})
        if not entry["consent"]:
            return json_response(202, {"status": "pending"})
        if entry["account"] is None:
            pid = "acct%04d" % (len(s.accounts) + 1)
            s.issued["secret"].append(secrets.token_hex(24))
            s.accounts[pid] = {"secret": s.issued["secret"][-1], "handle": "player%d" % (len(s.accounts) + 1),
                               "username": "tester%d" % (len(s.accounts) + 1), "revoked": False}
            entry["account"] = pid
        pid = entry["account"]
        acct = s.accounts[pid]
        token = secrets.token_hex(16)
        s.issued["session"].append(token)
        s.sessions[token] = pid
        return json_response(200, {"session": token, "handle": acct["handle"],
                                   "discord_username": acct["username"],
                                   "netplay_secret": acct["secret"], "player_id": pid})
    if path == "/auth/challenge":
        if s.auth_faults["challenge_500"]:
            return json_response(500, {"error": "unavailable"})
        if s.auth_faults["auth_delay"]:
            await asyncio.sleep(s.auth_faults["auth_delay"])
        acct = s.accounts.get(body["player_id"])
        if acct is None:
            return json_response(404, {"error": "unknown_account"})
        if acct["revoked"]:
            return json_response(403, {"error": "revoked"})
        nonce = secrets.token_hex(16)
        s.issued["nonce"].append(nonce)
        s.nonces[nonce] = body["player_id"]
        return json_response(200, {"nonce": nonce})
    # The three proven calls.
    s.issued["proof"].append(body["proof"])
    pid = body["player_id"]
    acct = s.accounts.get(pid)
    if acct is None:
        return json_response(404, {"error": "unknown_account"})
    if acct["revoked"]:
        return json_response(403, {"error": "revoked"})
    if s.nonces.pop(body["nonce"], None) != pid:
        s.violation(None, path, "nonce unknown, reused or for another account")
        return json_response(401, {"error": "bad_nonce"})
    if not hmac.compare_digest(proof_for(acct["secret"], body["nonce"]), body["proof"]):
        s.violation(None, path, "proof does not match the secret")
        return json_response(401, {"error": "bad_proof"})
    if path == "/auth/session":
        token = secrets.token_hex(16)
        s.issued["session"].append(token)
        s.sessions[token] = pid
        return json_response(200, {"session": token, "handle": acct["handle"],
                                   "discord_username": acct["username"]})
    if path == "/auth/handle":
        if s.auth_faults["auth_delay"]:
            await asyncio.sleep(s.auth_faults["auth_delay"])
        h = body["handle"]
        if not (3 <= len(h) <= 24 and all(ch.isalnum() or ch in "_-" for ch in h)):
            return json_response(400, {"error": "handle_rejected"})
        acct["handle"] = h
        return json_response(200, {"handle": h})
    acct["revoked"] = True  # /auth/secret/revoke
    for token in [t for t, p in s.sessions.items() if p == pid]:
        del s.sessions[token]
    return json_response(200, {"ok": True})


async def consent_handler(request):
    entry = STATE.codes.get(request.query.get("code", ""))
    if entry is None:
        return web.Response(status=404, text="unknown sign-in code\n")
    entry["consent"] = True
    STATE.rec.add("consent", code=request.query.get("code"))
    return web.Response(text="<html><body>Signed in. You may close this page.</body></html>",
                        content_type="text/html")


# ---- Control API (loopback callers only) ---------------------------------------------------

FRAME_KINDS = ("text", "masked", "len64", "oversize", "fragmented", "ping", "close", "bad_utf8", "raw")


def build_frame(kind, payload):
    def head(opcode, n, fin=True, mask=False, force64=False):
        b0 = (0x80 if fin else 0) | opcode
        mb = 0x80 if mask else 0
        if force64 or n > 65535:
            return bytes([b0, mb | 127]) + struct.pack(">Q", n)
        if n > 125:
            return bytes([b0, mb | 126]) + struct.pack(">H", n)
        return bytes([b0, mb | n])
    if kind == "text" or kind == "bad_utf8" or kind == "oversize":
        return head(1, len(payload)) + payload
    if kind == "masked":
        key = b"\x11\x22\x33\x44"
        return head(1, len(payload), mask=True) + key + bytes(b ^ key[i & 3] for i, b in enumerate(payload))
    if kind == "len64":
        return head(1, len(payload), force64=True) + payload
    if kind == "fragmented":
        half = len(payload) // 2
        return head(1, half, fin=False) + payload[:half] + head(0, len(payload) - half) + payload[half:]
    if kind == "ping":
        return head(9, len(payload[:125])) + payload[:125]
    if kind == "close":
        body = struct.pack(">H", 1000) + payload[:123]
        return head(8, len(body)) + body
    return payload  # raw bytes as given


def loopback_only(handler):
    async def wrapped(request):
        remote = request.remote or ""
        if remote not in ("127.0.0.1", "::1"):
            STATE.violation(None, request.path, "control call from %s refused" % remote)
            return json_response(403, {"error": "loopback only"})
        try:
            body = await request.json() if request.can_read_body else {}
        except ValueError:
            return json_response(400, {"error": "body is not JSON"})
        return await handler(request, body if isinstance(body, dict) else {})
    return wrapped


def conn_of(body):
    return STATE.conns.get(body.get("player_id", ""))


async def ctl_requests(request, body):
    kind = request.match_info["what"]
    items = STATE.rec.items(None if kind == "all" else kind)
    if request.query.get("clear") == "1":
        STATE.rec.clear()
    return json_response(200, items)


async def ctl_state(request, body):
    s = STATE
    rooms = {rid: {"host": r.host.player_id, "members": [(m.slot, m.conn.player_id) for m in r.members],
                   "caps": r.caps} for rid, r in s.rooms.items()}
    return json_response(200, {"players": sorted(s.conns), "rooms": rooms,
                               "queue": [t["ticket_id"] for t in s.queue], "relay": s.relay.stats(),
                               "probe_port": s.probe_port, "relay_port": s.relay.port})


async def ctl_inject(request, body):
    conn = conn_of(body)
    if conn is None:
        return json_response(404, {"error": "no such player"})
    if "json" in body:
        obj = body["json"]
        text = obj if isinstance(obj, str) else json.dumps(obj, ensure_ascii=False, separators=(",", ":"))
        await conn.ws.send_str(text)
        STATE.rec.add("inject", player_id=conn.player_id, frame="text", text=text)
        return json_response(200, {"sent": len(text)})
    kind = body.get("frame", "raw")
    if kind not in FRAME_KINDS:
        return json_response(400, {"error": "frame kind"})
    if "hex" in body:
        payload = bytes.fromhex(body["hex"])
    else:
        payload = body.get("text", "").encode("utf-8")
    if kind == "bad_utf8":
        payload = payload + b"\xc3\x28"
    if kind == "oversize":
        payload = payload + b" " * max(0, int(body.get("size", 8192)) - len(payload))
    frame = build_frame(kind, payload)
    request_transport = conn.request.transport
    if request_transport is None:
        return json_response(410, {"error": "connection gone"})
    request_transport.write(frame)
    STATE.rec.add("inject", player_id=conn.player_id, frame=kind, size=len(frame))
    return json_response(200, {"sent": len(frame)})


async def ctl_stop_reading(request, body):
    conn = conn_of(body)
    if conn is None or conn.request.transport is None:
        return json_response(404, {"error": "no such player"})
    if body.get("resume"):
        conn.request.transport.resume_reading()
    else:
        conn.request.transport.pause_reading()
    return json_response(200, {})


async def ctl_drop(request, body):
    conn = conn_of(body)
    if conn is None or conn.request.transport is None:
        return json_response(404, {"error": "no such player"})
    conn.request.transport.abort()
    return json_response(200, {})


async def ctl_delay(request, body):
    targets = [conn_of(body)] if body.get("player_id") else list(STATE.conns.values())
    for c in targets:
        if c:
            c.delay_ms = int(body.get("ms", 0))
    return json_response(200, {})


async def ctl_mode(request, body):
    for k, v in body.items():
        if k == "launch":
            STATE.launch_force = v or None
        elif k == "rulesets":
            STATE.rulesets = v
        elif k == "auth_lifetime":
            STATE.auth_lifetime = float(v)
        elif k in STATE.auth_faults:
            STATE.auth_faults[k] = float(v) if k == "auth_delay" else bool(v)
        elif k in STATE.modes:
            STATE.modes[k] = v
        else:
            return json_response(400, {"error": "unknown mode %s" % k})
    return json_response(200, {"modes": STATE.modes})


async def ctl_issued(request, body):
    return json_response(200, STATE.issued)


async def ctl_consent(request, body):
    entry = STATE.codes.get(body.get("code", ""))
    if entry is None:
        return json_response(404, {"error": "unknown code"})
    entry["consent"] = True
    return json_response(200, {})


# ---- UDP: automatch probe echo and input relay ---------------------------------------------

class ProbeEcho(asyncio.DatagramProtocol):
    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        if len(data) < 14:
            STATE.rec.add("probe_bad", size=len(data), reason="short")
            return
        magic, ptype, nonce = struct.unpack_from("<IHI", data, 0)
        if magic != PROBE_MAGIC or ptype != PROBE_TYPE:
            STATE.rec.add("probe_bad", size=len(data), reason="magic or type")
            return
        STATE.rec.add("probe", nonce=nonce, size=len(data))
        self.transport.sendto(data[:14], addr)


class InputRelay(asyncio.DatagramProtocol):
    """Forwards peer datagrams of one launched room by the sender's wire slot (byte 10 of the
    common head): a player's datagram goes to every other known address, a spectator's only
    to the players. Addresses are learnt from the first datagram of each slot."""

    def __init__(self):
        self.port = 0
        self.addr = {}
        self.counts = {"in": 0, "out": 0, "short": 0}

    def connection_made(self, transport):
        self.transport = transport

    def reset(self, room):
        self.addr = {}

    def stats(self):
        return dict(self.counts, slots={str(k): "%s:%d" % v for k, v in self.addr.items()})

    def datagram_received(self, data, addr):
        self.counts["in"] += 1
        if len(data) < 14 or len(data) > 1200:
            self.counts["short"] += 1
            return
        mtype = struct.unpack_from("<H", data, 4)[0]
        slot = data[10] if mtype not in (3, 5) else 0
        if self.addr.get(slot) != addr:
            STATE.rec.add("relay_learn", slot=slot, addr="%s:%d" % addr)
            self.addr[slot] = addr
        spectator = slot >= SPECTATOR_RELAY_BASE
        for other, a in list(self.addr.items()):
            if other == slot or a == addr:
                continue
            if spectator and other >= SPECTATOR_RELAY_BASE:
                continue
            self.transport.sendto(data, a)
            self.counts["out"] += 1


# ---- Main ---------------------------------------------------------------------------------

def main():
    global STATE
    ap = argparse.ArgumentParser()
    ap.add_argument("--bind", action="append", default=None)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--record")
    ap.add_argument("--ping-secs", type=float, default=0.0)
    ap.add_argument("--auth-lifetime", type=float, default=60.0)
    args = ap.parse_args()
    binds = args.bind or ["127.0.0.1"]
    for b in binds:
        np_common.check_bind_address(b)
    STATE = Server(args)

    app = web.Application(client_max_size=65536)
    for p in ("/auth/discord/start", "/auth/discord/poll", "/auth/challenge", "/auth/session",
              "/auth/handle", "/auth/secret/revoke"):
        app.router.add_post(p, auth_handler)
    app.router.add_get("/auth/consent", consent_handler)
    app.router.add_get("/test/records/{what}", loopback_only(ctl_requests))
    app.router.add_get("/test/state", loopback_only(ctl_state))
    app.router.add_get("/test/issued", loopback_only(ctl_issued))
    for name, fn in (("inject", ctl_inject), ("stop_reading", ctl_stop_reading), ("drop", ctl_drop),
                     ("delay", ctl_delay), ("mode", ctl_mode), ("consent", ctl_consent)):
        app.router.add_post("/test/" + name, loopback_only(fn))
    app.router.add_get("/test/{tail:.*}", loopback_only(lambda r, b: asyncio.sleep(0, json_response(404, {}))))
    app.router.add_get("/{tail:.*}", ws_handler)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    runner = web.AppRunner(app, access_log=None)
    loop.run_until_complete(runner.setup())
    port = args.port
    sites = []
    for b in binds:
        site = web.TCPSite(runner, b, port)
        loop.run_until_complete(site.start())
        sites.append(site)
        if port == 0:
            port = site._server.sockets[0].getsockname()[1]
    probe_t, _ = loop.run_until_complete(
        loop.create_datagram_endpoint(ProbeEcho, local_addr=(binds[0], 0)))
    STATE.probe_port = probe_t.get_extra_info("sockname")[1]
    relay = InputRelay()
    relay_t, _ = loop.run_until_complete(
        loop.create_datagram_endpoint(lambda: relay, local_addr=(binds[0], 0)))
    relay.port = relay_t.get_extra_info("sockname")[1]
    STATE.relay = relay
    np_common.run_control()
    np_common.announce(port=port, probe_port=STATE.probe_port, relay_port=relay.port)
    loop.run_forever()


if __name__ == "__main__":
    main()
