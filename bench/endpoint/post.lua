-- wrk: every request is one JSON-RPC POST with the agent's token.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer " .. os.getenv("MOVANE_BENCH_TOKEN")
wrk.body = os.getenv("MOVANE_BENCH_BODY")
