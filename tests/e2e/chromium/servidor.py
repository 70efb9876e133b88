"""The local HTTPS server of the browser test: serves the test page folder on 127.0.0.1 at a free
port, with a certificate made for quillarpdf.com.br (and the other test names) by the test CA.
Chromium reaches it through --host-resolver-rules, so the page's origin is the real one."""
import functools
import http.server
import ssl
import threading


class _Silencioso(http.server.SimpleHTTPRequestHandler):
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
