# Public TLS roots are part of the binary, so every distribution verifies alike.
vdk_embed(vdk_downloader ca_bundle /etc/ssl/certs/ca-certificates.crt)
