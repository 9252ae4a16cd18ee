"""A throwaway certificate for a kavd the end-to-end tests start, made with the openssl tool,
and the pin KAV.ini's [Server] Key gives for it: the SHA-256 of its public key."""
import hashlib
import ipaddress
import os
import subprocess


def make(folder, host):
    """Writes folder/kavd.pem and folder/kavd.key for `host`; returns (cert, key, pin)."""
    os.makedirs(folder, exist_ok=True)
    cert, key = os.path.join(folder, "kavd.pem"), os.path.join(folder, "kavd.key")
    try:
        ipaddress.ip_address(host)
        # Also as a DNS name: Wine 8 checks the server's name against DNS entries only.
        names = f"IP:{host},DNS:{host}"
    except ValueError:
        names = f"DNS:{host}"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-days", "30", "-subj", f"/CN={host}", "-addext", f"subjectAltName={names}",
                    "-keyout", key, "-out", cert], check=True, capture_output=True, timeout=60)
    der = subprocess.run(["openssl", "x509", "-in", cert, "-pubkey", "-noout"], check=True, capture_output=True,
                         timeout=60).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=der, check=True,
                         capture_output=True, timeout=60).stdout
    return cert, key, hashlib.sha256(der).hexdigest()


def args(cert, key):
    return ["--tls-cert", cert, "--tls-key", key]
