#!/usr/bin/python3
"""UPnP Internet Gateway Device responder: SSDP answers on 239.255.255.250:1900, the device
description and SOAP control of the WAN connection service over HTTP/1.1, every call recorded.

    igd_responder.py [--bind 10.77.0.1] [--alt 10.77.0.3] [--no-ssdp]
                     [--services WANIPConnection:2,WANIPConnection:1,WANPPPConnection:1]
                     [--urlbase] [--external 203.0.113.7] [--fault NAME[=N]] [--record FILE]

Prints "LISTENING port=HTTP ssdp_port=1900" (ssdp_port=0 with --no-ssdp, which is how it runs
on 127.0.0.1 outside a namespace). SSDP needs a namespace: the socket binds 0.0.0.0:1900 and
joins the group on --bind. The description lists the services in the order given, each with a
relative controlURL (/ctl/<name>); --urlbase adds a URLBase element naming this server.
SOAP: AddPortMapping, GetExternalIPAddress, DeletePortMapping, GetStatusInfo,
GetSpecificPortMappingEntry, GetConnectionTypeInfo; anything else is UPnP error 401.

Faults (--fault, or "fault NAME[=N]" on stdin; "fault none" ends it):
  soap500        every SOAP call answers HTTP 500 with UPnP error 501
  zero_ip        GetExternalIPAddress answers 0.0.0.0
  no_length      answers carry no Content-Length; the connection closes after the body
  big_body       the description starts with 70,000 bytes of comment (over 64 KiB)
  slow=MS        every HTTP answer waits MS ms first (default 5000)
  location_other SSDP LOCATION names --alt instead of --bind
  control_other  the controlURLs are absolute and name --alt
"""
import argparse
import os
import socket
import socketserver
import struct
import sys
import threading
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import np_common  # noqa: E402

SSDP_GROUP, SSDP_PORT = "239.255.255.250", 1900
UPNP = "urn:schemas-upnp-org:"
IGD = UPNP + "device:InternetGatewayDevice:1"
FAULTS = ("none", "soap500", "zero_ip", "no_length", "big_body", "slow", "location_other", "control_other")
MAX_HEAD, MAX_BODY = 16384, 65536
UUID = "uuid:6e657470-6565-7273-0000-000000000001"


def service_type(name):
    return UPNP + "service:" + name


class State:
    def __init__(self, args):
        self.args = args
        self.rec = np_common.Recorder(args.record)
        self.lock = threading.Lock()
        self.fault, self.arg = "none", 0
        self.set_fault(args.fault)
        self.mappings = {}  # (protocol, external port) -> dict
        self.port = 0

    def set_fault(self, text):
        name, _, n = text.partition("=")
        if name not in FAULTS:
            raise ValueError("unknown fault %r" % name)
        if name in ("location_other", "control_other") and not self.args.alt:
            raise ValueError("%s needs --alt" % name)
        with self.lock:
            self.fault, self.arg = name, int(n or 5000)

    def current(self):
        with self.lock:
            return self.fault, self.arg

    def command(self, line):
        word, _, rest = line.partition(" ")
        if word != "fault":
            raise ValueError("unknown command")
        self.set_fault(rest.strip())

    def origin(self, host=None):
        return "http://%s:%d" % (host or self.args.bind, self.port)

    def description(self):
        fault, _ = self.current()
        services = []
        for name in self.args.services.split(","):
            ctl = "/ctl/" + name.replace(":", "")
            if fault == "control_other":
                ctl = self.origin(self.args.alt) + ctl
            services.append(
                "<service><serviceType>%s</serviceType><serviceId>urn:upnp-org:serviceId:%s</serviceId>"
                "<controlURL>%s</controlURL><eventSubURL>/evt/%s</eventSubURL>"
                "<SCPDURL>/scpd/%s.xml</SCPDURL></service>"
                % (service_type(name), name.split(":")[0], ctl, name.replace(":", ""), name.split(":")[0]))
        urlbase = "<URLBase>%s/</URLBase>" % self.origin() if self.args.urlbase else ""
        pad = "<!--%s-->" % ("x" * 70000) if fault == "big_body" else ""
        return ('<?xml version="1.0"?>\r\n%s<root xmlns="urn:schemas-upnp-org:device-1-0">'
                "<specVersion><major>1</major><minor>0</minor></specVersion>%s"
                "<device><deviceType>%s</deviceType><friendlyName>netpeers IGD</friendlyName>"
                "<manufacturer>netpeers</manufacturer><modelName>test</modelName><UDN>%s</UDN>"
                "<deviceList><device><deviceType>%sdevice:WANDevice:1</deviceType>"
                "<friendlyName>WAN</friendlyName><UDN>%s-1</UDN>"
                "<serviceList><service><serviceType>%sservice:WANCommonInterfaceConfig:1</serviceType>"
                "<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId><controlURL>/ctl/CmnIfCfg</controlURL>"
                "<eventSubURL>/evt/CmnIfCfg</eventSubURL><SCPDURL>/scpd/WANCommonIFC1.xml</SCPDURL></service>"
                "</serviceList><deviceList><device><deviceType>%sdevice:WANConnectionDevice:1</deviceType>"
                "<friendlyName>WAN connection</friendlyName><UDN>%s-2</UDN><serviceList>%s</serviceList>"
                "</device></deviceList></device></deviceList></device></root>\r\n"
                % (pad, urlbase, IGD, UUID, UPNP, UUID, UPNP, UPNP, UUID, "".join(services)))


# ---- SOAP ------------------------------------------------------------------------------------

class SoapError(Exception):
    def __init__(self, code, text):
        super().__init__(text)
        self.code, self.text = code, text


def envelope(inner):
    return ('<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>%s</s:Body></s:Envelope>\r\n'
            % inner)


def fault_body(code, text):
    return envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                    '<UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>%d</errorCode>'
                    "<errorDescription>%s</errorDescription></UPnPError></detail></s:Fault>" % (code, text))


def local(tag):
    return tag.rsplit("}", 1)[-1]


def parse_soap(body):
    try:
        root = ET.fromstring(body)
    except ET.ParseError as exc:
        raise SoapError(402, "body is not XML: %s" % exc)
    if local(root.tag) != "Envelope":
        raise SoapError(402, "no Envelope")
    bodies = [c for c in root if local(c.tag) == "Body"]
    if len(bodies) != 1 or len(bodies[0]) != 1:
        raise SoapError(402, "Body must hold one action")
    action = bodies[0][0]
    ns = action.tag[1:].split("}")[0] if action.tag.startswith("{") else ""
    args = {local(a.tag): (a.text or "") for a in action}
    return ns, local(action.tag), args


def port_arg(args, name, allow_zero=False):
    text = args.get(name, "")
    if not text.isdigit() or not (0 if allow_zero else 1) <= int(text) <= 65535:
        raise SoapError(402, "%s=%r" % (name, text))
    return int(text)


def protocol_arg(args):
    proto = args.get("NewProtocol", "")
    if proto not in ("UDP", "TCP"):
        raise SoapError(402, "NewProtocol=%r" % proto)
    return proto


def do_action(st, stype, action, args):
    fault, _ = st.current()
    with st.lock:
        if action == "GetExternalIPAddress":
            ip = "0.0.0.0" if fault == "zero_ip" else st.args.external
            return {"NewExternalIPAddress": ip}
        if action == "GetStatusInfo":
            return {"NewConnectionStatus": "Connected", "NewLastConnectionError": "ERROR_NONE",
                    "NewUptime": "100"}
        if action == "GetConnectionTypeInfo":
            return {"NewConnectionType": "IP_Routed", "NewPossibleConnectionTypes": "IP_Routed"}
        if action == "AddPortMapping":
            ext, proto = port_arg(args, "NewExternalPort"), protocol_arg(args)
            internal = port_arg(args, "NewInternalPort")
            client = args.get("NewInternalClient", "")
            try:
                socket.inet_aton(client)
            except OSError:
                raise SoapError(402, "NewInternalClient=%r" % client)
            lease = args.get("NewLeaseDuration", "0")
            if not lease.isdigit():
                raise SoapError(402, "NewLeaseDuration=%r" % lease)
            old = st.mappings.get((proto, ext))
            if old and old["client"] != client:
                raise SoapError(718, "ConflictInMappingEntry")
            st.mappings[(proto, ext)] = {"client": client, "internal": internal, "lease": int(lease),
                                        "description": args.get("NewPortMappingDescription", ""),
                                        "enabled": args.get("NewEnabled", "1")}
            return {}
        if action == "DeletePortMapping":
            key = (protocol_arg(args), port_arg(args, "NewExternalPort"))
            if st.mappings.pop(key, None) is None:
                raise SoapError(714, "NoSuchEntryInArray")
            return {}
        if action == "GetSpecificPortMappingEntry":
            m = st.mappings.get((protocol_arg(args), port_arg(args, "NewExternalPort")))
            if m is None:
                raise SoapError(714, "NoSuchEntryInArray")
            return {"NewInternalPort": str(m["internal"]), "NewInternalClient": m["client"],
                    "NewEnabled": m["enabled"], "NewPortMappingDescription": m["description"],
                    "NewLeaseDuration": str(m["lease"])}
    raise SoapError(401, "Invalid Action")


# ---- HTTP ------------------------------------------------------------------------------------

class Handler(socketserver.BaseRequestHandler):
    def read_request(self):
        sock = self.request
        sock.settimeout(10)
        data = b""
        for _ in range(1024):
            if b"\r\n\r\n" in data or len(data) > MAX_HEAD:
                break
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
        head, sep, body = data.partition(b"\r\n\r\n")
        if not sep:
            return None
        lines = head.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        headers = {}
        for line in lines[1:]:
            k, _, v = line.partition(":")
            headers[k.strip().lower()] = v.strip()
        length = headers.get("content-length", "0")
        if not length.isdigit() or int(length) > MAX_BODY:
            return None
        for _ in range(1024):
            if len(body) >= int(length):
                break
            chunk = sock.recv(65536)
            if not chunk:
                break
            body += chunk
        return parts, headers, body[:int(length)]

    def respond(self, status, text, body, ctype='text/xml; charset="utf-8"'):
        st = self.server.st
        fault, arg = st.current()
        if fault == "slow":
            time.sleep(arg / 1000.0)
        payload = body.encode("utf-8")
        head = "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nServer: Linux/6 UPnP/1.1 netpeers/1\r\n" % (status, text, ctype)
        if fault != "no_length":
            head += "Content-Length: %d\r\n" % len(payload)
        head += "Connection: close\r\n\r\n"
        try:
            self.request.sendall(head.encode() + payload)
        except OSError:
            pass

    def handle(self):
        st = self.server.st
        req = self.read_request()
        src = "%s:%d" % self.client_address
        if req is None or len(req[0]) != 3 or not req[0][2].startswith("HTTP/1."):
            st.rec.add("bad_http", src=src)
            return self.respond(400, "Bad Request", "")
        (method, path, _), headers, body = req
        if method == "GET" and path in ("/rootDesc.xml",):
            st.rec.add("description", src=src, host=headers.get("host", ""))
            return self.respond(200, "OK", st.description())
        if method != "POST" or not path.startswith("/ctl/"):
            st.rec.add("bad_http", src=src, method=method, path=path)
            return self.respond(404, "Not Found", "")
        soap_action = headers.get("soapaction", "").strip('"')
        try:
            ns, action, args = parse_soap(body.decode("utf-8", "replace"))
        except SoapError as exc:
            st.rec.add("soap_bad", src=src, path=path, reason=exc.text)
            return self.respond(500, "Internal Server Error", fault_body(exc.code, exc.text))
        call = st.rec.add("soap", src=src, path=path, action=action, service=ns, args=args,
                          soapaction=soap_action, content_type=headers.get("content-type", ""))
        if soap_action != "%s#%s" % (ns, action) or not ns.startswith(UPNP + "service:"):
            st.rec.add("soap_bad", src=src, path=path, reason="SOAPAction %r for %s#%s" % (soap_action, ns, action))
            return self.respond(500, "Internal Server Error", fault_body(401, "Invalid Action"))
        if st.current()[0] == "soap500":
            return self.respond(500, "Internal Server Error", fault_body(501, "Action Failed"))
        try:
            out = do_action(st, ns, action, args)
        except SoapError as exc:
            call["error"] = exc.code
            return self.respond(500, "Internal Server Error", fault_body(exc.code, exc.text))
        inner = "".join("<%s>%s</%s>" % (k, v, k) for k, v in out.items())
        self.respond(200, "OK", envelope('<u:%sResponse xmlns:u="%s">%s</u:%sResponse>' % (action, ns, inner, action)))


class HttpServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = False


# ---- SSDP ------------------------------------------------------------------------------------

WANTED_ST = ("ssdp:all", "upnp:rootdevice", IGD)


def ssdp_loop(st, sock):
    for _ in range(100000):
        data, addr = sock.recvfrom(2048)
        text = data.decode("latin-1")
        lines = text.split("\r\n")
        headers = {}
        for line in lines[1:]:
            k, _, v = line.partition(":")
            headers[k.strip().upper()] = v.strip()
        target = headers.get("ST", "")
        search = lines[0] == "M-SEARCH * HTTP/1.1" and headers.get("MAN") == '"ssdp:discover"'
        st.rec.add("ssdp", src="%s:%d" % addr, st=target, search=search)
        services = [service_type(n) for n in st.args.services.split(",")]
        if not search or (target not in WANTED_ST and target not in services and target != UUID):
            continue
        fault, _ = st.current()
        host = st.args.alt if fault == "location_other" else st.args.bind
        answer = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: %s\r\nUSN: %s::%s\r\nEXT:\r\n"
                  "SERVER: Linux/6 UPnP/1.1 netpeers/1\r\nLOCATION: http://%s:%d/rootDesc.xml\r\n\r\n"
                  % (target, UUID, target, host, st.port))
        sock.sendto(answer.encode(), addr)
        st.rec.add("ssdp_answer", dst="%s:%d" % addr, st=target, location_host=host)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bind", default="127.0.0.1")
    ap.add_argument("--alt")
    ap.add_argument("--no-ssdp", action="store_true")
    ap.add_argument("--services", default="WANIPConnection:1")
    ap.add_argument("--urlbase", action="store_true")
    ap.add_argument("--external", help="default: 127.0.0.1 on loopback, else 203.0.113.7")
    ap.add_argument("--fault", default="none")
    ap.add_argument("--record")
    args = ap.parse_args()
    args.external = np_common.external_address(args.bind, args.external)
    np_common.check_bind_address(args.bind)
    st = State(args)
    servers = [HttpServer((args.bind, 0), Handler)]
    st.port = servers[0].server_address[1]
    if args.alt:
        np_common.check_bind_address(args.alt)
        servers.append(HttpServer((args.alt, st.port), Handler))
    for srv in servers:
        srv.st = st
        threading.Thread(target=srv.serve_forever, daemon=True).start()
    ssdp_port = 0
    if not args.no_ssdp:
        np_common.check_bind_address("0.0.0.0")
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind(("0.0.0.0", SSDP_PORT))
        mreq = struct.pack("4s4s", socket.inet_aton(SSDP_GROUP), socket.inet_aton(args.bind))
        sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
        ssdp_port = SSDP_PORT
        threading.Thread(target=ssdp_loop, args=(st, sock), daemon=True).start()
    np_common.run_control(st.command)
    np_common.announce(port=st.port, ssdp_port=ssdp_port)
    threading.Event().wait(np_common.LIFETIME_S + 10)


if __name__ == "__main__":
    main()
