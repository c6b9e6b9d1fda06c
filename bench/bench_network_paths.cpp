// Shortest paths over pipe networks: TDijkstra::GetMinPath against Boost.Graph's
// dijkstra_shortest_paths on the same nodes and the same lengths, in one run.
// The networks are grids of pipes, straight and arcs, most steps of one length
// (many ties). GetMinPath's time includes writing every connection's length
// into Value and checking that the network is still the one it laid out on
// the previous call (one search object asks all paths, as a caller asking
// many does); Boost gets the lengths ready-made.
#include "Dijkstra.h"

#include <benchmark/benchmark.h>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include "SideBySide.h"

#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>

namespace {

using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                    boost::property<boost::edge_weight_t, double>>;

struct TNetwork {
    TConectNodeList nodes;
    std::unique_ptr<Graph> graph;
    TConectNode* from = nullptr;
    TConectNode* to = nullptr;

    explicit TNetwork(int count)
    {
        const int side = static_cast<int>(std::lround(std::sqrt(count)));
        nodes.InDotSize = 10;
        std::vector<TConectNode*> grid(static_cast<size_t>(side) * side);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                grid[static_cast<size_t>(y) * side + x] = nodes.AddStartPoint(TVec2(x * 1000.0, y * 1000.0), 0, 0, 0);
        auto link = [&](TConectNode* a, TConectNode* b, double r) {
            a->AddEndPoint(b, r, 0, 0);
            b->AddEndPoint(a, -r, 0, 1);
        };
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                TConectNode* n = grid[static_cast<size_t>(y) * side + x];
                // Every seventh pipe an arc, bending either way.
                const double r = (x + 3 * y) % 7 == 0 ? ((x + y) % 2 ? 800 : -800) : 0;
                if (x + 1 < side)
                    link(n, grid[static_cast<size_t>(y) * side + x + 1], r);
                if (y + 1 < side && (x * 13 + y) % 11 != 0)  // a few gaps
                    link(n, grid[static_cast<size_t>(y + 1) * side + x], -r);
            }
        from = grid.front();
        to = grid.back();
        // The same graph for Boost, measured once.
        std::map<TConectNode*, int> index;
        for (int i = 0; i < nodes.Count(); ++i)
            index[nodes.GetNodeItems(i)] = i;
        std::vector<std::pair<int, int>> edges;
        std::vector<double> lengths;
        for (int i = 0; i < nodes.Count(); ++i) {
            TConectNode* n = nodes.GetNodeItems(i);
            for (const TNextNodeVect& v : n->NextNodes()) {
                edges.emplace_back(i, index[v.Node]);
                lengths.push_back(TDijkstra::ConnectionLength(n, v));
            }
        }
        graph = std::make_unique<Graph>(edges.begin(), edges.end(), lengths.begin(),
                                        static_cast<Graph::vertices_size_type>(nodes.Count()));
    }

    int IndexOf(TConectNode* n) const { return nodes.IndexOf(n); }
};

TNetwork& NetworkOf(int count)
{
    static std::map<int, std::unique_ptr<TNetwork>> nets;
    auto& n = nets[count];
    if (!n)
        n = std::make_unique<TNetwork>(count);
    return *n;
}

double BoostDistance(TNetwork& net)
{
    std::vector<double> dist(boost::num_vertices(*net.graph));
    std::vector<Graph::vertex_descriptor> pred(boost::num_vertices(*net.graph));
    boost::dijkstra_shortest_paths(*net.graph, static_cast<Graph::vertex_descriptor>(net.IndexOf(net.from)),
                                   boost::distance_map(dist.data()).predecessor_map(pred.data()));
    return dist[static_cast<size_t>(net.IndexOf(net.to))];
}

// The length of the path found, over its links.
double PathLength(const std::vector<TConectNode*>& path)
{
    double len = 0;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        TConectNode* a = path[i];
        len += a->NextNodes()[static_cast<size_t>(a->FindNextNode(path[i + 1]))].Value;
    }
    return len;
}

void BM_GetMinPath(benchmark::State& state)
{
    TNetwork& net = NetworkOf(static_cast<int>(state.range(0)));
    TDijkstra d;
    std::vector<TConectNode*> path;
    // The path found is as short as Boost's, checked before timing.
    d.GetMinPath(&net.nodes, net.from, net.to, path);
    double len = PathLength(path);
    sidebyside::Alter(len);
    const double want = BoostDistance(net);
    if (std::abs(len - want) > 1e-6 * want) {
        sidebyside::Fail(state, "path length differs from Boost's: " + std::to_string(len) + " against " +
                                    std::to_string(want));
        return;
    }
    for (auto _ : state) {
        d.GetMinPath(&net.nodes, net.from, net.to, path);
        benchmark::DoNotOptimize(path.data());
    }
    state.counters["nodes"] = net.nodes.Count();
    state.counters["length"] = PathLength(path);
}

void BM_BoostDijkstra(benchmark::State& state)
{
    TNetwork& net = NetworkOf(static_cast<int>(state.range(0)));
    double d = 0;
    for (auto _ : state) {
        d = BoostDistance(net);
        benchmark::DoNotOptimize(d);
    }
    state.counters["nodes"] = net.nodes.Count();
    state.counters["length"] = d;
}

} // namespace

BENCHMARK(BM_GetMinPath)->RangeMultiplier(10)->Range(100, sidebyside::Sized(100000, 1000))->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoostDijkstra)->RangeMultiplier(10)->Range(100, sidebyside::Sized(100000, 1000))->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    return sidebyside::Main(argc, argv);
}
