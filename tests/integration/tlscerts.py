"""Throwaway certificates for the TLS tests, made at run time with the
openssl command: a CA, server certificates signed by it (for given names,
optionally already expired) and pass-phrase-protected keys. Nothing here is
ever committed."""

import os
import subprocess

_CA_CONF = """[ca]
default_ca = d
[d]
database = {dir}/index.txt
new_certs_dir = {dir}
serial = {dir}/serial
default_md = sha256
policy = p
copy_extensions = copy
unique_subject = no
[p]
commonName = supplied
"""


def _openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, capture_output=True, timeout=60)


class CA:
    """A certificate authority in its own folder."""

    def __init__(self, folder, name="vl test CA"):
        self.dir = folder
        os.makedirs(folder, exist_ok=True)
        self.key = os.path.join(folder, "ca.key")
        self.cert = os.path.join(folder, "ca.pem")
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", self.key, "-out", self.cert, "-subj", "/CN=" + name, "-days", "2")
        open(os.path.join(folder, "index.txt"), "w").close()
        with open(os.path.join(folder, "serial"), "w") as f:
            f.write("1000\n")
        self.conf = os.path.join(folder, "ca.cnf")
        with open(self.conf, "w") as f:
            f.write(_CA_CONF.format(dir=folder))

    def issue(self, stem, names=("127.0.0.1", "localhost"), expired=False, passphrase=None, rsa=False):
        """A key and a certificate for names: (cert path, key path)."""
        key = os.path.join(self.dir, stem + ".key")
        csr = os.path.join(self.dir, stem + ".csr")
        cert = os.path.join(self.dir, stem + ".pem")
        if rsa:
            _openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key)
        else:
            _openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key)
        san = ",".join(("IP:" if n[0].isdigit() else "DNS:") + n for n in names)
        _openssl("req", "-new", "-key", key, "-subj", "/CN=" + names[0], "-addext", "subjectAltName=" + san,
                 "-out", csr)
        dates = ["-startdate", "20200101000000Z", "-enddate", "20200102000000Z"] if expired else ["-days", "2"]
        _openssl("ca", "-batch", "-config", self.conf, "-cert", self.cert, "-keyfile", self.key, "-notext",
                 "-in", csr, "-out", cert, *dates)
        if passphrase is not None:
            locked = os.path.join(self.dir, stem + ".locked.key")
            _openssl("pkey", "-in", key, "-aes256", "-passout", "pass:" + passphrase, "-out", locked)
            key = locked
        return cert, key
