"""The local HTTPS site of the browser tests: serves a folder on 127.0.0.1 at a free port, with a
certificate made for quillarpdf.com.br (and the other test names) by the test CA. Chromium reaches it
through --host-resolver-rules; Firefox, which has no such switch, through `proxy`: a local HTTP
proxy that answers every CONNECT with a tunnel to that port, so the page's origin is the real one
(https://quillarpdf.com.br, no port) and nothing leaves the loopback."""
import functools
import http.server
import select
import socket
import socketserver
import ssl
import threading


class _Silencioso(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map, **{".js": "text/javascript"})

    def log_message(self, *args):
        pass

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()


def iniciar(pasta, certificado, chave):
    """Starts serving in a daemon thread; returns the server, whose port is server.server_address[1]."""
    contexto = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    contexto.load_cert_chain(certificado, chave)
    servidor = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(_Silencioso, directory=pasta))
    # The handshake happens on the first read, in the connection's own thread.
    servidor.socket = contexto.wrap_socket(servidor.socket, server_side=True, do_handshake_on_connect=False)
    servidor.daemon_threads = True
    threading.Thread(target=servidor.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True).start()
    return servidor


class _Tunel(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.settimeout(30)
        cabecalho = b""
        while b"\r\n\r\n" not in cabecalho and len(cabecalho) < 16384:
            bloco = self.request.recv(4096)
            if not bloco:
                return
            cabecalho += bloco
        linha = cabecalho.split(b"\r\n", 1)[0].split()
        if len(linha) < 2 or linha[0] != b"CONNECT":
            self.request.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        # Only the test site's names on port 443; the browser's own calls out go nowhere.
        if linha[1].decode("latin-1") not in self.server.destinos:
            self.request.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        destino = socket.create_connection(("127.0.0.1", self.server.porta_destino), timeout=30)
        self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        resto = cabecalho.split(b"\r\n\r\n", 1)[1]
        if resto:
            destino.sendall(resto)
        pontas = [self.request, destino]
        try:
            while True:
                prontas, _, _ = select.select(pontas, [], [], 60)
                if not prontas:
                    return
                for s in prontas:
                    dados = s.recv(65536)
                    if not dados:
                        return
                    (destino if s is self.request else self.request).sendall(dados)
        except OSError:
            return
        finally:
            destino.close()


def proxy(porta_destino, nomes):
    """Starts the tunnelling proxy in a daemon thread for CONNECT to the given host names on port 443;
    returns it (port: server_address[1])."""
    servidor = socketserver.ThreadingTCPServer(("127.0.0.1", 0), _Tunel)
    servidor.daemon_threads = True
    servidor.porta_destino = porta_destino
    servidor.destinos = {f"{n}:443" for n in nomes}
    threading.Thread(target=servidor.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True).start()
    return servidor


def principal():
    """Run by hand, for a page of one's own (docs/integracao.md): serves FOLDER over HTTPS with the
    site's certificate, and the tunnelling proxy for Firefox, until Ctrl+C."""
    import argparse
    import time
    p = argparse.ArgumentParser(description="Serves a folder as https://quillarpdf.com.br on 127.0.0.1 "
                                "(Chromium: --host-resolver-rules; Firefox: the HTTP proxy it prints).")
    p.add_argument("pasta", help="folder with the page")
    p.add_argument("certificado", help="the site's certificate (PEM), for quillarpdf.com.br")
    p.add_argument("chave", help="its key (PEM)")
    a = p.parse_args()
    srv = iniciar(a.pasta, a.certificado, a.chave)
    prx = proxy(srv.server_address[1], ("quillarpdf.com.br", "www.quillarpdf.com.br"))
    print(f"HTTPS em 127.0.0.1:{srv.server_address[1]}; proxy para o Firefox em 127.0.0.1:{prx.server_address[1]}",
          flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    principal()
