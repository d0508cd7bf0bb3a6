"""A TLS-inspecting proxy that changes what it passes on: one byte more in
every version.json, as a hostile middlebox could. The signature no longer
matches the manifest the launcher receives."""


def response(flow):
    if flow.request.path.split("?")[0].endswith("/version.json") and flow.response is not None:
        flow.response.content = flow.response.content.replace(b'"version"', b'"version" ', 1)
