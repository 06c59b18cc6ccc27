"""The lobby test server driven end to end by a scripted python3-websockets client: rooms,
every launch variant, chat, seats, signals, automatch with its probe echo, the input relay,
sign-in with the HMAC proof, every error code, and the strictness and control API."""
import asyncio
import hashlib
import hmac
import json
import os
import socket
import struct
import sys
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "netpeers"))
import harness  # noqa: E402
import websockets  # noqa: E402

FP = "ab" * 32


class Client:
    """One scripted lobby client: every message kept, waits bounded."""

    def __init__(self, ws):
        self.ws = ws
        self.inbox = []
        self.player_id = ""

    @classmethod
    async def connect(cls, port, name="p", game="Zorvan 4"):
        ws = await websockets.connect("ws://127.0.0.1:%d/" % port, compression=None, ping_interval=None)
        c = cls(ws)
        welcome = await c.expect("welcome")
        c.player_id = welcome["player_id"]
        await c.send(op="hello", display_name=name, game_name=game)
        return c

    async def send(self, **obj):
        await self.ws.send(json.dumps(obj))

    async def expect(self, op, timeout=30.0, where=None):
        for i, m in enumerate(self.inbox):
            if m["op"] == op and (where is None or where(m)):
                return self.inbox.pop(i)
        loop = asyncio.get_running_loop()
        deadline = loop.time() + timeout
        for _ in range(1000):
            left = deadline - loop.time()
            if left <= 0:
                break
            m = json.loads(await asyncio.wait_for(self.ws.recv(), left))
            if m["op"] == op and (where is None or where(m)):
                return m
            self.inbox.append(m)
        raise AssertionError("no %s" % op)

    async def request(self, reply, **obj):
        await self.send(**obj)
        return await self.expect(reply)

    async def close(self):
        await self.ws.close()


def room_req(name="Room", caps=None, bind="0.0.0.0:7777", password=""):
    req = dict(op="create", name=name, game_name="Zorvan 4", game_version="1.0", password=password,
               max_slots=2, allow_spectators=True, host_bind=bind, display_name="Host")
    if caps is not None:
        req["match_caps"] = caps
    return req


def caps(**kw):
    c = {"v": 1, "input_delay": 3, "force_turn": False, "force_input_relay": False, "rollback": True,
         "mod_plan": [], "mod_set": "", "mod_cosmetic_allow": ""}
    c.update(kw)
    return c


def join_req(lobby_id, bind="127.0.0.1:7790", password="", **kw):
    req = dict(op="join", lobby_id=lobby_id, password=password, guest_bind=bind,
               display_name="Guest", game_name="Zorvan 4", game_version="1.0")
    req.update(kw)
    return req


class LobbyTest(unittest.IsolatedAsyncioTestCase):
    expected_violations = 0

    def setUp(self):
        self.peer = harness.Peer("lobby_server.py", ["--auth-lifetime", "30"])
        self.base = "http://127.0.0.1:%d" % self.peer.port
        self.clients = []

    async def asyncTearDown(self):
        for c in self.clients:
            await c.close()
        status, violations = harness.http_json(self.base + "/test/records/violation")
        self.peer.stop()
        self.assertEqual(status, 200)
        self.assertEqual(len(violations), self.expected_violations, violations)

    async def client(self, name):
        c = await Client.connect(self.peer.port, name)
        self.clients.append(c)
        return c

    async def room_of_two(self, room_caps=None):
        a, b = await self.client("Ann"), await self.client("Bob")
        created = await a.request("created", **room_req(caps=room_caps))
        await a.expect("lobby_update")
        joined = await b.request("joined", **join_req(created["lobby_id"]))
        await a.expect("lobby_update", where=lambda m: len(m["slots"]) == 2)
        return a, b, created, joined

    def control(self, name, **body):
        return harness.http_json(self.base + "/test/" + name, body)

    # ---- rooms

    async def test_a_listing_client_is_sent_new_lists_as_lobbies_change(self):
        watcher = await self.client("Watcher")
        first = await watcher.request("lobby_list", op="list", game_name="Zorvan 4", game_version="1.0")
        self.assertEqual(first["lobbies"], [])
        a = await self.client("Ann")
        created = await a.request("created", **room_req(name="Fresh Room"))
        pushed = await watcher.expect("lobby_list", where=lambda m: m["lobbies"])
        self.assertEqual([(r["lobby_id"], r["name"], r["player_count"]) for r in pushed["lobbies"]],
                         [(created["lobby_id"], "Fresh Room", 1)])
        b = await self.client("Bob")
        await b.request("joined", **join_req(created["lobby_id"]))
        fuller = await watcher.expect("lobby_list", where=lambda m: m["lobbies"] and
                                      m["lobbies"][0]["player_count"] == 2)
        self.assertEqual(fuller["lobbies"][0]["lobby_id"], created["lobby_id"])
        await a.send(op="leave")
        gone = await watcher.expect("lobby_list", where=lambda m: not m["lobbies"])
        self.assertEqual(gone["lobbies"], [])
        # A lobby of another version is not in this client's lists: no list is sent for it.
        c = await self.client("Cid")
        other = room_req(name="Other Room", bind="0.0.0.0:7778")
        other["game_version"] = "2.0"
        await c.request("created", **other)
        again = await watcher.request("lobby_list", op="list", game_name="Zorvan 4", game_version="1.0")
        self.assertEqual(again["lobbies"], [])
        self.assertFalse([m for m in watcher.inbox if m["op"] == "lobby_list"], watcher.inbox)

    async def test_create_list_join_ready_start_direct(self):
        a, b, created, joined = await self.room_of_two()
        self.assertEqual(created["local_slot"], 0)
        self.assertEqual(created["host_endpoint"], "127.0.0.1:7777")
        self.assertEqual([r["player_id"] for r in created["slots"]], [a.player_id])
        self.assertEqual(joined["local_slot"], 1)
        self.assertEqual(joined["guest_endpoint"], "127.0.0.1:7790")
        self.assertEqual(joined["host_player_id"], a.player_id)
        listing = await b.request("lobby_list", op="list", game_name="Zorvan 4", game_version="1.0")
        self.assertEqual([r["lobby_id"] for r in listing["lobbies"]], [created["lobby_id"]])
        self.assertEqual(sorted((p["display_name"], p["lobby_id"], p["hosting"]) for p in listing["players"]),
                         [("Guest", created["lobby_id"], False), ("Host", created["lobby_id"], True)])
        self.assertEqual(listing["lobbies"][0]["player_count"], 2)
        other = await b.request("lobby_list", op="list", game_name="Zorvan 4", game_version="2.0")
        self.assertEqual(other["lobbies"], [])
        await a.send(op="set_ready", ready=True)
        await b.send(op="set_ready", ready=True)
        upd = await a.expect("lobby_update", where=lambda m: m["all_ready"])
        self.assertTrue(all(r["ready"] for r in upd["slots"]))
        await a.send(op="start")
        for c in (a, b):
            launch = await c.expect("launch")
            self.assertEqual(launch["transport"], "direct")
            self.assertEqual(launch["relay_endpoint"], "")
            self.assertEqual(launch["host_endpoint"], "127.0.0.1:7777")
            self.assertEqual(launch["guest_endpoint"], "127.0.0.1:7790")

    async def test_each_launch_variant(self):
        relay_port = self.peer.ports["relay_port"]
        cases = [
            ("forced relay", caps(force_input_relay=True), None, "relay", "127.0.0.1:%d" % relay_port, ""),
            ("host relay", caps(relay="host"), None, "host", "", ""),
            ("host unreachable", caps(relay="host"), "fail", "relay", "127.0.0.1:%d" % relay_port, ""),
            ("ice", caps(relay="host", relay_via="ice"), None, "ice", "", "ice"),
        ]
        for label, room_caps, path, transport, relay_ep, via in cases:
            with self.subTest(label):
                a, b, created, _ = await self.room_of_two(room_caps)
                if room_caps.get("relay") == "host":
                    await a.send(op="set_host_endpoint", host_endpoint="127.0.0.1:7777")
                    await b.expect("lobby_update", where=lambda m: m["host_endpoint"] == "127.0.0.1:7777")
                if path:
                    await b.send(op="path_report", path=path)
                    upd = await a.expect("lobby_update", where=lambda m: m["slots"][1]["path"] == path)
                    self.assertTrue(upd["slots"][1]["path_fresh"])
                await a.send(op="start")
                for c in (a, b):
                    launch = await c.expect("launch")
                    self.assertEqual((launch["transport"], launch["relay_endpoint"], launch["relay_via"]),
                                     (transport, relay_ep, via))
                    self.assertEqual(launch["match_caps"], room_caps)
                await a.send(op="leave")
                await b.expect("lobby_closed")

    async def test_forced_launch_from_control_api(self):
        self.assertEqual(self.control("mode", launch={"transport": "ice_p2p"})[0], 200)
        a, b, _, _ = await self.room_of_two()
        await a.send(op="start")
        self.assertEqual((await b.expect("launch"))["transport"], "ice_p2p")

    async def test_chat_seats_swap_kick_and_close(self):
        a, b, created, _ = await self.room_of_two()
        await b.send(op="chat", text="hello \"there\"")
        ca, cb = await a.expect("chat"), await b.expect("chat")
        self.assertEqual(ca, cb)
        self.assertEqual((ca["text"], ca["from_player_id"], ca["from"], ca["system"]),
                         ("hello \"there\"", b.player_id, "Guest", False))
        await b.send(op="chat", text="again")
        self.assertNotEqual((await a.expect("chat"))["mid"], ca["mid"])
        await b.send(op="server_chat", game_name="Zorvan 4", text="all")
        self.assertEqual((await a.expect("server_chat"))["text"], "all")
        await a.send(op="move", from_slot=1, to_slot=64)
        upd = await b.expect("lobby_update", where=lambda m: m["spectators"])
        self.assertEqual((upd["spectators"][0]["slot"], upd["spectator_count"]), (64, 1))
        await b.send(op="seat_move", to_slot=1)
        await a.expect("lobby_update", where=lambda m: len(m["slots"]) == 2)
        await b.send(op="seat_swap_request", target_slot=0)
        ask = await a.expect("seat_swap_ask")
        self.assertEqual((ask["asker_player_id"], ask["from_slot"]), (b.player_id, 1))
        await a.send(op="seat_swap_answer", accept=True, asker_player_id=b.player_id)
        self.assertTrue((await b.expect("seat_swap_result"))["accept"])
        upd = await b.expect("lobby_update", where=lambda m: m["slots"][0]["player_id"] == b.player_id)
        self.assertEqual(upd["host_player_id"], a.player_id)
        await a.send(op="kick", slot=0)
        await b.expect("kicked")
        await a.expect("lobby_update", where=lambda m: len(m["slots"]) == 1)
        await a.send(op="leave")
        await a.expect("left")

    async def test_match_caps_blocks_and_chat_report(self):
        self.control("mode", auto_consent=True)
        sessions = []
        for _ in range(2):
            status, start = self.post("/auth/discord/start", {})
            status, signed = self.post("/auth/discord/poll", {"code": start["code"]})
            sessions.append(signed)
        a, b, created, _ = await self.room_of_two()
        for c, signed in ((a, sessions[0]), (b, sessions[1])):
            await c.send(op="hello", display_name=c.player_id, game_name="Zorvan 4", session=signed["session"])
        new_caps = caps(input_delay=5, mod_plan=[{"id": "hd", "ver": "1", "n": "HD", "f": "a,b", "nf": "b"}])
        await a.send(op="set_match_caps", match_caps=new_caps)
        self.assertEqual((await b.expect("lobby_update", where=lambda m: "match_caps" in m))["match_caps"], new_caps)
        await b.send(op="set_match_caps", match_caps=new_caps)
        self.assertEqual((await b.expect("error"))["code"], "not_host")
        await b.send(op="set_blocks", accounts=[sessions[0]["player_id"]])
        await a.send(op="chat", text="blocked")
        mine = await a.expect("chat")
        self.assertEqual(mine["from_account"], sessions[0]["player_id"])
        await b.request("pong", op="ping")
        self.assertFalse([m for m in b.inbox if m["op"] == "chat"])
        await b.send(op="chat", text="open")
        self.assertEqual((await a.expect("chat"))["text"], "open")
        report = dict(op="chat_report", v=1, reason="abuse", note="", game="Zorvan 4", game_version="1.0",
                      platform="linux", server="ws://127.0.0.1/", lobby=created["lobby_id"], scope="lobby",
                      mids=[mine["mid"]])
        await b.send(**report)
        await b.request("pong", op="ping")
        status, reports = harness.http_json(self.base + "/test/records/chat_report")
        self.assertEqual([r["report"]["mids"] for r in reports], [[mine["mid"]]])

    async def test_signals_routed_by_recipient(self):
        a, b, created, _ = await self.room_of_two()
        c = await self.client("Cid")
        await c.send(op="move", from_slot=0, to_slot=1)  # not the host: refused
        self.assertEqual((await c.expect("error"))["code"], "not_host")
        lid = created["lobby_id"]
        await b.send(op="signal", lobby_id=lid, to_player_id="", type=100, flag=0, text="123")
        sig = await a.expect("signal")
        self.assertEqual((sig["type"], sig["text"], sig["from_player_id"]), (100, "123", b.player_id))
        await a.send(op="signal", lobby_id=lid, to_player_id=b.player_id, type=3, flag=7, text="cand")
        sig = await b.expect("signal")
        self.assertEqual((sig["type"], sig["flag"], sig["from_player_id"]), (3, 7, a.player_id))
        await a.send(op="signal", lobby_id=lid, to_player_id="", type=101, flag=0, text="123")
        self.assertEqual((await b.expect("signal"))["type"], 101)
        await a.send(op="signal", lobby_id=lid, to_player_id="nobody", type=1, flag=0, text="x")
        self.assertEqual((await a.expect("error"))["code"], "bad_player")
        await c.send(op="probe_signal", lobby_id=lid, to_player_id="", type=1, flag=5, text="chk")
        ps = await a.expect("probe_signal")
        self.assertEqual((ps["lobby_id"], ps["flag"], ps["from_player_id"]), (lid, 5, c.player_id))
        self.control("mode", probe_signal_unsupported=True)
        await c.send(op="probe_signal", lobby_id=lid, to_player_id="", type=1, flag=5, text="chk")
        self.assertEqual((await c.expect("error"))["detail"], "probe_signal")

    async def test_need_mods_turn_credentials_pong_and_error_codes(self):
        a = await self.client("Ann")
        plan = [{"id": "hd", "ver": "2", "n": "HD", "f": "tiles"}]
        created = await a.request("created", **room_req(caps=caps(mod_plan=plan), password="pw"))
        lid = created["lobby_id"]
        b = await self.client("Bob")
        need = await b.request("need_mods", **join_req(lid, password="pw"))
        self.assertEqual((need["mods"], need["lobby_id"], need["host_player_id"]), (plan, lid, a.player_id))
        offer = {"pkgs": [{"id": "hd", "ver": "1", "n": "HD", "f": ""}]}
        errors = [
            (join_req("room-999"), "lobby_not_found"),
            (join_req(lid, password="no", mod_offer=offer), "bad_password"),
            (join_req(lid, password="pw", game_version="0.9", mod_offer=offer), "version_mismatch"),
            (dict(op="kick", slot=1), "not_host"),
            (dict(op="set_ready", ready=True), "not_in_lobby"),
            (dict(op="path_report", path="direct"), "not_guest"),
        ]
        for req, code in errors:
            with self.subTest(code):
                self.assertEqual((await b.request("error", **req))["code"], code)
        joined = await b.request("joined", **join_req(lid, password="pw", mod_offer=offer))
        self.assertEqual(joined["slots"][1]["mod_offer"], offer)
        self.assertEqual((await b.request("error", **room_req()))["code"], "already_in_lobby")
        c = await self.client("Cid")
        self.assertEqual((await c.request("joined", **join_req(lid, password="pw", mod_offer=offer)))["local_slot"], 64)
        await a.send(op="start")
        self.assertEqual((await a.expect("launch"))["player_count"], 2)
        creds = await a.request("turn_credentials", op="get_turn_credentials")
        self.assertTrue(creds["ok"])
        self.assertTrue(creds["username"] and creds["password"] and creds["turn_host"])
        self.control("mode", turn_fail=True)
        self.assertFalse((await a.request("turn_credentials", op="get_turn_credentials"))["ok"])
        await a.request("pong", op="ping")
        await a.send(op="desync_report", v=1, lobby_id=lid, game_version="1.0", tick=77, partition="cpu",
                     mine="0000abcd", theirs="0000abce", role="host", disc_fp=FP, mod_exempt="")
        await a.request("pong", op="ping")
        status, reports = harness.http_json(self.base + "/test/records/desync_report")
        self.assertEqual([r["report"]["tick"] for r in reports], [77])

    # ---- automatch

    async def queue(self, c, rtt=None, **title):
        t = {"game_name": "Zorvan 4", "game_version": "1.0", "disc_fp": FP, "ruleset_id": "duel",
             "max_slots": 2}
        t.update(title)
        req = dict(op="automatch_queue", titles=[t], mods_enabled=False, mod_exempt=[])
        if rtt is not None:
            req["rtt_ms"] = rtt
        await c.send(**req)

    async def test_automatch_probe_pairing_accept_and_decline(self):
        a, b = await self.client("Ann"), await self.client("Bob")
        rules = await a.request("automatch_rulesets_ok", op="automatch_rulesets", game_name="Zorvan 4")
        self.assertEqual(rules["rulesets"][0]["id"], "duel")
        probe = rules["probe"]
        host, port = probe["endpoint"].rsplit(":", 1)
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.settimeout(2)
        try:
            dgram = struct.pack("<IHII", probe["magic"], probe["type"], 0xC0FFEE, 0)
            s.sendto(dgram, (host, int(port)))
            reply, _ = s.recvfrom(64)
            self.assertEqual(reply[6:10], dgram[6:10])
            s.sendto(struct.pack("<IHII", probe["magic"] ^ 1, probe["type"], 1, 0), (host, int(port)))
        finally:
            s.close()
        await a.request("automatch_rtt_ok", op="automatch_rtt", rtt_ms=20)
        await self.queue(a, rtt=20)
        queued = await a.expect("automatch_queued")
        self.assertEqual(queued["titles"][0]["pool"], 1)
        await self.queue(b)
        status = await a.expect("automatch_status")
        self.assertEqual((status["ticket_id"], status["titles"][0]["pool"]), (queued["ticket_id"], 2))
        self.assertGreaterEqual(status["queued_secs"], 0)
        fa, fb = await a.expect("automatch_found"), await b.expect("automatch_found")
        self.assertEqual((fa["opponent"], fb["opponent"], fa["accept_secs"]), ("Bob", "Ann", 15))
        await a.send(op="automatch_accept", ticket_id=fa["ticket_id"], accept=True)
        self.assertTrue((await a.expect("automatch_accept_ok"))["accept"])
        await b.send(op="automatch_accept", ticket_id=fb["ticket_id"], accept=True)
        created, joined = await a.expect("created"), await b.expect("joined")
        self.assertEqual((created["lobby_id"], joined["host_player_id"]), (joined["lobby_id"], a.player_id))
        # A decline requeues the other side and puts the decliner on a cooldown.
        c, d = await self.client("Cid"), await self.client("Dee")
        await self.queue(c)
        await self.queue(d)
        fc = await c.expect("automatch_found")
        await d.expect("automatch_found")
        await c.send(op="automatch_accept", ticket_id=fc["ticket_id"], accept=False)
        self.assertFalse((await c.expect("automatch_accept_ok"))["accept"])
        await d.expect("automatch_requeue")
        await self.queue(c)
        err = await c.expect("error")
        self.assertEqual(err["code"], "cooldown")
        self.assertGreaterEqual(err["retry_secs"], 1)
        await d.request("automatch_cancelled", op="automatch_cancel")
        status, probes = harness.http_json(self.base + "/test/records/probe_bad")
        self.assertEqual(len(probes), 1)

    async def test_automatch_error_codes(self):
        a, b = await self.client("Ann"), await self.client("Bob")
        await b.request("created", **room_req())
        cases = [
            (a, {"ruleset_id": "nope"}, {}, "unknown_ruleset"),
            (a, {"disc_fp": ""}, {}, "need_disc_fp"),
            (a, {"max_slots": 4}, {}, "slots_not_pooled"),
            (b, {}, {}, "already_in_lobby"),
            (a, {}, {"queue_full": True}, "queue_full"),
            (a, {}, {"need_account": True}, "need_account"),
            (a, {}, {"automatch_off": True}, "automatch_off"),
        ]
        for c, title, mode, code in cases:
            with self.subTest(code):
                if mode:
                    self.control("mode", **mode)
                await self.queue(c, **title)
                self.assertEqual((await c.expect("error"))["code"], code)
                if mode:
                    self.control("mode", **{k: False for k in mode})
        req = dict(op="automatch_queue", titles=[{"game_name": "Zorvan 4", "game_version": "1.0",
                   "disc_fp": FP, "ruleset_id": "duel", "max_slots": 2}], mods_enabled=True, mod_exempt=[])
        self.assertEqual((await a.request("error", **req))["code"], "mods_not_pooled")
        await self.queue(a)
        await a.expect("automatch_queued")
        await self.queue(a)
        self.assertEqual((await a.expect("error"))["code"], "already_queued")

    # ---- relay

    async def test_input_relay_forwards_by_wire_slot(self):
        port = self.peer.ports["relay_port"]
        socks = []
        try:
            for _ in range(3):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                s.bind(("127.0.0.1", 0))
                s.settimeout(2)
                socks.append(s)
            host, guest, spec = socks

            def dgram(slot, tag):
                body = struct.pack("<IHIB", 0x564E4554, 4, 1001, slot) + tag
                return body + b"\0" * 4

            spec.sendto(dgram(8, b"spec"), ("127.0.0.1", port))
            guest.sendto(dgram(1, b"hi"), ("127.0.0.1", port))
            self.assertEqual(spec.recvfrom(1200)[0], dgram(1, b"hi"))
            host.sendto(dgram(0, b"host"), ("127.0.0.1", port))
            self.assertEqual(guest.recvfrom(1200)[0], dgram(0, b"host"))
            self.assertEqual(spec.recvfrom(1200)[0], dgram(0, b"host"))
            guest.sendto(dgram(1, b"in"), ("127.0.0.1", port))
            self.assertEqual(host.recvfrom(1200)[0], dgram(1, b"in"))
            self.assertEqual(spec.recvfrom(1200)[0], dgram(1, b"in"))
            spec.sendto(dgram(8, b"ack"), ("127.0.0.1", port))
            self.assertEqual(host.recvfrom(1200)[0], dgram(8, b"ack"))
            self.assertEqual(guest.recvfrom(1200)[0], dgram(8, b"ack"))
            host.sendto(b"short", ("127.0.0.1", port))
            await asyncio.sleep(0.1)
            status, state = harness.http_json(self.base + "/test/state")
            self.assertEqual(state["relay"]["short"], 1)
            self.assertEqual(set(state["relay"]["slots"]), {"0", "1", "8"})
        finally:
            for s in socks:
                s.close()

    # ---- sign-in

    def post(self, path, body):
        return harness.http_json(self.base + path, body)

    def prove(self, pid, secret):
        status, ch = self.post("/auth/challenge", {"player_id": pid})
        self.assertEqual(status, 200)
        key = hashlib.sha256(secret.encode()).hexdigest().encode()
        return ch["nonce"], hmac.new(key, ch["nonce"].encode(), hashlib.sha256).hexdigest()

    async def test_sign_in_proof_handle_and_revoke(self):
        self.expected_violations = 2  # the reused nonce and the wrong proof below
        status, start = self.post("/auth/discord/start", {})
        self.assertEqual(status, 200)
        self.assertTrue(start["url"].startswith(self.base + "/auth/consent?"))
        self.assertEqual(self.post("/auth/discord/poll", {"code": start["code"]})[0], 202)
        with urllib.request.urlopen(start["url"], timeout=5) as page:  # the browser hook
            self.assertEqual(page.status, 200)
        status, signed = self.post("/auth/discord/poll", {"code": start["code"]})
        self.assertEqual(status, 200)
        for key in ("session", "handle", "discord_username", "netplay_secret", "player_id"):
            self.assertTrue(signed[key], key)
        pid, secret = signed["player_id"], signed["netplay_secret"]
        nonce, proof = self.prove(pid, secret)
        status, sess = self.post("/auth/session", {"player_id": pid, "nonce": nonce, "proof": proof})
        self.assertEqual((status, sess["handle"]), (200, signed["handle"]))
        self.assertEqual(self.post("/auth/session", {"player_id": pid, "nonce": nonce, "proof": proof})[0], 401)
        nonce, proof = self.prove(pid, secret + "x")
        self.assertEqual(self.post("/auth/session", {"player_id": pid, "nonce": nonce, "proof": proof})[0], 401)
        c = await Client.connect(self.peer.port)
        self.clients.append(c)
        await c.send(op="hello", display_name="Signed", game_name="Zorvan 4", session=sess["session"])
        await c.request("pong", op="ping")
        nonce, proof = self.prove(pid, secret)
        status, h = self.post("/auth/handle", {"player_id": pid, "nonce": nonce, "proof": proof, "handle": "Zed_9"})
        self.assertEqual((status, h["handle"]), (200, "Zed_9"))
        nonce, proof = self.prove(pid, secret)
        status, _ = self.post("/auth/handle", {"player_id": pid, "nonce": nonce, "proof": proof, "handle": "a b"})
        self.assertEqual(status, 400)
        nonce, proof = self.prove(pid, secret)
        self.assertEqual(self.post("/auth/secret/revoke", {"player_id": pid, "nonce": nonce, "proof": proof})[0], 200)
        self.assertEqual(self.post("/auth/challenge", {"player_id": pid})[0], 403)
        self.assertEqual(self.post("/auth/challenge", {"player_id": "acct9999"})[0], 404)

    async def test_sign_in_modes_and_expiry(self):
        self.control("mode", auth_503=True)
        self.assertEqual(self.post("/auth/discord/start", {})[0], 503)
        self.control("mode", auth_503=False, auto_consent=True)
        status, start = self.post("/auth/discord/start", {})
        self.assertEqual(self.post("/auth/discord/poll", {"code": start["code"]})[0], 200)
        self.control("mode", auto_consent=False, auth_lifetime=0.2)
        status, start = self.post("/auth/discord/start", {})
        await asyncio.sleep(0.4)
        status, body = self.post("/auth/discord/poll", {"code": start["code"]})
        self.assertEqual(status, 403)
        self.assertIn("expired", json.dumps(body))

    # ---- strictness and control API

    async def test_malformed_requests_are_refused_and_recorded(self):
        bad = [
            '{"op":"chat","text":"x","extra":1}',
            '{"text":"x","op":"chat"}',
            '{"op":"chat","text":"x","text":"y"}',
            '{"op":"create"}',
            '{"op":"kick","slot":"1"}',
            '{"op":"chat","text":"' + "x" * 600 + '"}',
            '{"op":"set_host_endpoint","host_endpoint":"example:1"}',
            '{"op":"chat","text":"\\u0001"}',
            '[1,2]',
            'not json',
        ]
        self.expected_violations = len(bad)
        c = await self.client("Eve")
        for text in bad:
            with self.subTest(text[:30]):
                await c.ws.send(text)
                self.assertEqual((await c.expect("error"))["code"], "bad_request")
        await c.request("pong", op="ping")

    async def test_frame_checks_on_raw_socket(self):
        self.expected_violations = 3
        r, w = await asyncio.open_connection("127.0.0.1", self.peer.port)
        try:
            w.write(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
            head = await asyncio.wait_for(r.readuntil(b"\r\n\r\n"), 5)
            self.assertIn(b" 101 ", head)
            self.assertIn(b"s3pPLMBiTxaQ9kYGzzhZRbK+xOo=", head)
            await asyncio.wait_for(r.readexactly(2 + len('{"op":"welcome","player_id":"p0001"}')), 5)

            def masked(opcode, payload):
                key = b"\x01\x02\x03\x04"
                return bytes([0x80 | opcode, 0x80 | len(payload)]) + key + bytes(
                    b ^ key[i & 3] for i, b in enumerate(payload))
            w.write(masked(1, b'{"op":"ping"}'))
            self.assertEqual(await asyncio.wait_for(r.readexactly(15), 5), b"\x81\x0d" + b'{"op":"pong"}')
            w.write(bytes([0x81, 13]) + b'{"op":"ping"}')  # unmasked
            w.write(masked(1, b'{"op":"chat","text":"\xc3\x28"}'))  # not UTF-8
            await w.drain()
            await asyncio.sleep(0.3)
        finally:
            w.close()

    async def test_control_api_inject_stop_drop_delay(self):
        c = await self.client("Ann")
        cases = [
            ("text", {"text": "hi"}, b"\x81\x02hi"),
            ("masked", {"text": "hi"}, b"\x81\x82\x11\x22\x33\x44" + bytes([ord("h") ^ 0x11, ord("i") ^ 0x22])),
            ("len64", {"text": "hi"}, b"\x81\x7f" + struct.pack(">Q", 2) + b"hi"),
            ("fragmented", {"text": "abcd"}, b"\x01\x02ab\x80\x02cd"),
            ("ping", {"text": "p"}, b"\x89\x01p"),
            ("bad_utf8", {"text": "a"}, b"\x81\x03a\xc3\x28"),
            ("oversize", {"text": "", "size": 5000}, b"\x81\x7e\x13\x88" + b" " * 5000),
            ("raw", {"hex": "8100"}, b"\x81\x00"),
            ("close", {"text": ""}, b"\x88\x02\x03\xe8"),
        ]
        for kind, extra, expect in cases:
            with self.subTest(kind):
                raw = await self.raw_client()
                try:
                    status, _ = self.control("inject", player_id=raw[2], frame=kind, **extra)
                    self.assertEqual(status, 200)
                    self.assertEqual(await asyncio.wait_for(raw[0].readexactly(len(expect)), 5), expect)
                finally:
                    raw[1].close()
        self.control("inject", player_id=c.player_id, json={"op": "chat", "text": "sys", "system": True})
        self.assertTrue((await c.expect("chat"))["system"])
        self.control("delay", player_id=c.player_id, ms=300)
        t0 = asyncio.get_running_loop().time()
        await c.request("pong", op="ping")
        self.assertGreaterEqual(asyncio.get_running_loop().time() - t0, 0.25)
        self.control("delay", player_id=c.player_id, ms=0)
        self.assertEqual(self.control("stop_reading", player_id=c.player_id)[0], 200)
        await c.send(op="ping")
        await asyncio.sleep(0.3)
        status, requests = harness.http_json(self.base + "/test/records/request")
        self.assertEqual([r["op"] for r in requests].count("ping"), 1)  # the paused one unread
        self.assertEqual(self.control("stop_reading", player_id=c.player_id, resume=True)[0], 200)
        await c.expect("pong")
        self.assertEqual(self.control("drop", player_id=c.player_id)[0], 200)
        with self.assertRaises(websockets.ConnectionClosed):
            await c.ws.recv()
        self.assertEqual(self.control("drop", player_id="nobody")[0], 404)
        status, requests = harness.http_json(self.base + "/test/records/request")
        self.assertEqual([r["op"] for r in requests].count("ping"), 2)

    async def raw_client(self):
        r, w = await asyncio.open_connection("127.0.0.1", self.peer.port)
        w.write(b"GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                b"Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAAAA==\r\nSec-WebSocket-Version: 13\r\n\r\n")
        await asyncio.wait_for(r.readuntil(b"\r\n\r\n"), 5)
        n = (await asyncio.wait_for(r.readexactly(2), 5))[1]
        welcome = json.loads(await asyncio.wait_for(r.readexactly(n), 5))
        return r, w, welcome["player_id"]

    async def test_heartbeat_pings(self):
        self.peer.stop()
        self.peer = harness.Peer("lobby_server.py", ["--ping-secs", "0.2"])
        self.base = "http://127.0.0.1:%d" % self.peer.port
        r, w, pid = await self.raw_client()
        try:
            self.assertEqual(await asyncio.wait_for(r.readexactly(4), 5), b"\x89\x02hb")
        finally:
            w.close()


if __name__ == "__main__":
    unittest.main()
