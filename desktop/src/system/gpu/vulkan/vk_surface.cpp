// Window surfaces and their swapchains (X11 through Xlib, and Wayland). This is the one file of
// the layer that sees the window systems' headers.
#include "system/gpu/vulkan/vk_common.hpp"

#include "system/gpu/internal/device_state.hpp"

#include <algorithm>

namespace quovix::gpu::vk {

// The handle shares ownership of the instance context, so the instance still exists here; Vulkan
// requires a surface to be destroyed before its instance.
SurfaceHandle::~SurfaceHandle() {
    if (surface != VK_NULL_HANDLE) vkDestroySurfaceKHR(instance->instance, surface, nullptr);
}

namespace {

using vk::from_vk;
using vk::to_vk;

// Modes without a PresentMode counterpart return fifo with known set to false, so callers must
// test known before they use the result.
PresentMode from_vk(VkPresentModeKHR m, bool& known) {
    known = true;
    switch (m) {
    case VK_PRESENT_MODE_FIFO_KHR:
        return PresentMode::fifo;
    case VK_PRESENT_MODE_FIFO_RELAXED_KHR:
        return PresentMode::fifo_relaxed;
    case VK_PRESENT_MODE_IMMEDIATE_KHR:
        return PresentMode::immediate;
    case VK_PRESENT_MODE_MAILBOX_KHR:
        return PresentMode::mailbox;
    default:
        known = false;
        return PresentMode::fifo;
    }
}

// configure() resolves the two auto modes before it calls this. Anything else unlisted becomes
// FIFO, the one mode Vulkan requires of every surface.
VkPresentModeKHR to_vk(PresentMode m) {
    switch (m) {
    case PresentMode::fifo_relaxed:
        return VK_PRESENT_MODE_FIFO_RELAXED_KHR;
    case PresentMode::immediate:
        return VK_PRESENT_MODE_IMMEDIATE_KHR;
    case PresentMode::mailbox:
        return VK_PRESENT_MODE_MAILBOX_KHR;
    default:
        return VK_PRESENT_MODE_FIFO_KHR;
    }
}

// render_attachment can map straight to the colour bit because swapchain images are never depth
// images.
VkImageUsageFlags to_vk_usage(TextureUsages u) {
    VkImageUsageFlags out = 0;
    if (u.any(TextureUsage::copy_src)) out |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    if (u.any(TextureUsage::copy_dst)) out |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (u.any(TextureUsage::texture_binding)) out |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (u.any(TextureUsage::storage_binding)) out |= VK_IMAGE_USAGE_STORAGE_BIT;
    if (u.any(TextureUsage::render_attachment)) out |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    return out;
}

// One window surface and, once configured, its swapchain. The cycle is configure(), then acquire()
// and present() for each frame, with configure() again when the size or settings change. An
// acquired image travels as a TextureObject that holds its own reference to the swapchain it came
// from.
class VulkanSurface final : public detail::SurfaceBackend {
public:
    explicit VulkanSurface(std::shared_ptr<SurfaceHandle> handle) : handle_(std::move(handle)) {}

    // The GPU may still be using swapchain images, so the wait in unconfigure() has to come before
    // the members are released.
    ~VulkanSurface() override { unconfigure(); }

    VkSurfaceKHR surface() const { return handle_->surface; }

    // Translates what the driver reports into the layer's own enums and drops whatever has no
    // counterpart. An adapter without a Vulkan physical device gets an empty result.
    SurfaceCapabilities capabilities(const detail::AdapterBackend& adapter) const override {
        SurfaceCapabilities out;
        const VkPhysicalDevice physical = physical_of(adapter);
        if (physical == VK_NULL_HANDLE) return out;
        std::uint32_t n = 0;
        vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface(), &n, nullptr);
        std::vector<VkSurfaceFormatKHR> formats(n);
        vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface(), &n, formats.data());
        // The second call writes back how many entries it filled, which can be fewer than the
        // first call announced.
        formats.resize(n);
        for (const VkSurfaceFormatKHR& f : formats) {
            // configure() creates swapchains in this colour space only, so a format offered solely
            // with another one would not be usable.
            if (f.colorSpace != VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) continue;
            const TextureFormat t = vk::from_vk(f.format);
            if (t == TextureFormat::undefined) continue;
            // The driver lists pairs of format and colour space, so the list is kept free of
            // repeats in our own format terms.
            if (std::find(out.formats.begin(), out.formats.end(), t) == out.formats.end())
                out.formats.push_back(t);
        }
        n = 0;
        vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface(), &n, nullptr);
        std::vector<VkPresentModeKHR> modes(n);
        vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface(), &n, modes.data());
        modes.resize(n);
        for (VkPresentModeKHR m : modes) {
            bool known = false;
            const PresentMode p = from_vk(m, known);
            if (known) out.present_modes.push_back(p);
        }
        VkSurfaceCapabilitiesKHR caps{};
        vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, surface(), &caps);
        const VkCompositeAlphaFlagsKHR a = caps.supportedCompositeAlpha;
        if (a & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
            out.alpha_modes.push_back(CompositeAlphaMode::opaque);
        if (a & VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR)
            out.alpha_modes.push_back(CompositeAlphaMode::pre_multiplied);
        if (a & VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR)
            out.alpha_modes.push_back(CompositeAlphaMode::post_multiplied);
        if (a & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR)
            out.alpha_modes.push_back(CompositeAlphaMode::inherit);
        std::uint32_t usage = 0;
        const auto add = [&](TextureUsage u) { usage |= static_cast<std::uint32_t>(u); };
        const VkImageUsageFlags u = caps.supportedUsageFlags;
        if (u & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) add(TextureUsage::render_attachment);
        if (u & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) add(TextureUsage::copy_src);
        if (u & VK_IMAGE_USAGE_TRANSFER_DST_BIT) add(TextureUsage::copy_dst);
        if (u & VK_IMAGE_USAGE_SAMPLED_BIT) add(TextureUsage::texture_binding);
        out.usages = TextureUsages(Flags<TextureUsage>(usage, 0));
        return out;
    }

    // Builds a swapchain for the device and replaces the current one. config is both input and
    // output: width and height are written back clamped, and the copy stored in the swapchain
    // later describes each acquired texture. The checks come first, so a wrong device or an
    // unsupported queue leaves the present swapchain untouched.
    detail::Outcome configure(const std::shared_ptr<detail::DeviceState>& state,
                              SurfaceConfiguration& config) override {
        auto* device = dynamic_cast<VulkanDevice*>(state->backend.get());
        if (device == nullptr)
            return detail::Failure{ErrorType::validation, "the device is not a Vulkan device",
                                   false};
        const auto& ctx = device->context();
        if (!ctx->swapchain)
            return detail::Failure{ErrorType::validation, "the device cannot present", false};
        VkBool32 supported = VK_FALSE;
        // Rendering and presenting share this one queue family, so it must be able to present to
        // this very surface.
        vkGetPhysicalDeviceSurfaceSupportKHR(ctx->physical, ctx->queue_family, surface(),
                                             &supported);
        if (!supported)
            return detail::Failure{ErrorType::validation,
                                   "the device's queue cannot present to this surface", false};
        VkSurfaceCapabilitiesKHR caps{};
        VkResult r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(ctx->physical, surface(), &caps);
        if (r != VK_SUCCESS) return failure_of(r, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
        // Both bounds are raised to at least 1, because Vulkan forbids a zero extent and
        // std::clamp needs its lower bound not to exceed the upper. With bounds 1 to 4096, a
        // requested width of 0 becomes 1 and 5000 becomes 4096.
        config.width = std::clamp(config.width, std::max(1u, caps.minImageExtent.width),
                                  std::max(1u, caps.maxImageExtent.width));
        config.height = std::clamp(config.height, std::max(1u, caps.minImageExtent.height),
                                   std::max(1u, caps.maxImageExtent.height));
        // Nor beyond what the device can make an image of (a surface may report more).
        if (const std::uint32_t side = ctx->properties.limits.maxImageDimension2D; side > 0) {
            // Applied after the clamp, so the device's image limit wins over the surface's range.
            config.width = std::min(config.width, side);
            config.height = std::min(config.height, side);
        }

        const SurfaceCapabilities offered = capabilities_for(ctx->physical);
        const auto has_mode = [&](PresentMode m) {
            return std::find(offered.present_modes.begin(), offered.present_modes.end(), m) !=
                   offered.present_modes.end();
        };
        // Only the auto modes are matched against the offered list; an explicit mode passes
        // through unchanged. If the surface offers fifo and mailbox, auto_vsync gives fifo and
        // auto_no_vsync gives mailbox.
        PresentMode mode = config.present_mode;
        if (mode == PresentMode::auto_vsync)
            mode =
                has_mode(PresentMode::fifo_relaxed) ? PresentMode::fifo_relaxed : PresentMode::fifo;
        else if (mode == PresentMode::auto_no_vsync)
            mode = has_mode(PresentMode::immediate) ? PresentMode::immediate
                   : has_mode(PresentMode::mailbox) ? PresentMode::mailbox
                                                    : PresentMode::fifo;
        VkCompositeAlphaFlagBitsKHR alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
        switch (config.alpha_mode) {
        case CompositeAlphaMode::auto_:
            // Takes the first supported mode in this order, so a surface offering only inherit and
            // pre-multiplied gets inherit. Explicit choices below are passed on without this test.
            for (VkCompositeAlphaFlagBitsKHR b :
                 {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR,
                  VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR,
                  VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR})
                if (caps.supportedCompositeAlpha & b) {
                    alpha = b;
                    break;
                }
            break;
        case CompositeAlphaMode::opaque:
            alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
            break;
        case CompositeAlphaMode::pre_multiplied:
            alpha = VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR;
            break;
        case CompositeAlphaMode::post_multiplied:
            alpha = VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR;
            break;
        case CompositeAlphaMode::inherit:
            alpha = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
            break;
        }
        // One image more than the frames allowed in flight, but no fewer than the surface needs. A
        // latency of 3 with a minimum of 2 asks for 4 images; a maximum of 3 then cuts that to 3.
        std::uint32_t images =
            std::max(caps.minImageCount, config.desired_maximum_frame_latency + 1);
        // A maxImageCount of 0 means the surface sets no upper limit, so it must not be used as
        // one.
        if (caps.maxImageCount != 0) images = std::min(images, caps.maxImageCount);

        // Any old swapchain retires once the GPU is done with it.
        device->wait_idle();
        // Transfer-destination usage is added whenever the surface allows it, even if the caller
        // did not ask, since clearing an image with a transfer command requires it. acquire()
        // passes the result on through can_clear.
        const bool clearable = (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT) != 0;
        VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
        info.surface = surface();
        info.minImageCount = images;
        info.imageFormat = to_vk(config.format);
        info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
        info.imageExtent = {config.width, config.height};
        info.imageArrayLayers = 1;
        info.imageUsage =
            to_vk_usage(config.usage) | (clearable ? VK_IMAGE_USAGE_TRANSFER_DST_BIT : 0);
        // Exclusive sharing is enough because the same queue renders and presents, so no ownership
        // transfer between families is needed.
        info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
        // Keeping the current transform means the presentation engine does not have to rotate or
        // mirror the image.
        info.preTransform = caps.currentTransform;
        info.compositeAlpha = alpha;
        info.presentMode = to_vk(mode);
        // Lets the driver skip pixels hidden by other windows, so their contents must not be
        // relied on.
        info.clipped = VK_TRUE;
        // A surface can have only one swapchain that is not retired. Naming the old one retires
        // it; without that, creation would fail while it still exists.
        info.oldSwapchain = swapchain_ ? swapchain_->swapchain : VK_NULL_HANDLE;
        auto sc = std::make_shared<Swapchain>();
        sc->ctx = ctx;
        // Shared, so the VkSurfaceKHR cannot be destroyed while a swapchain object still refers to
        // it.
        sc->surface = handle_;
        sc->config = config;
        r = vkCreateSwapchainKHR(ctx->device, &info, nullptr, &sc->swapchain);
        if (r != VK_SUCCESS) {
            // Leaves no undefined handle in sc, which is dropped on return.
            sc->swapchain = VK_NULL_HANDLE;
            return failure_of(r, "vkCreateSwapchainKHR");
        }
        std::uint32_t n = 0;
        vkGetSwapchainImagesKHR(ctx->device, sc->swapchain, &n, nullptr);
        sc->images.resize(n);
        vkGetSwapchainImagesKHR(ctx->device, sc->swapchain, &n, sc->images.data());
        // One semaphore per image rather than per frame: a plain present gives no sign of when its
        // wait has finished, but getting the same image back from an acquire does. present() picks
        // it by image index.
        for (std::uint32_t i = 0; i < n; ++i) {
            VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
            VkSemaphore s = VK_NULL_HANDLE;
            vkCreateSemaphore(ctx->device, &si, nullptr, &s);
            sc->present_semaphores.push_back(s);
        }
        // The members change only once creation has succeeded. The former swapchain object lives
        // on for as long as an acquired texture still holds it.
        swapchain_ = std::move(sc);
        device_state_ = state;
        clearable_ = clearable;
        return std::nullopt;
    }

    // Gets the next image and binds it to the caller's handle. Timeout, outdated and lost are
    // ordinary statuses with a message; only other driver errors also fill failure. An
    // unconfigured surface, or one whose device is gone, reports validation.
    SurfaceStatus acquire(Texture handle, std::string& message, detail::Outcome& failure) override {
        VulkanDevice* dev = device();
        if (!swapchain_ || dev == nullptr) {
            message = "the surface is not configured";
            return SurfaceStatus::validation;
        }
        const auto& ctx = dev->context();
        VkSemaphore semaphore = dev->take_semaphore();
        std::uint32_t index = 0;
        const VkResult r =
            vkAcquireNextImageKHR(ctx->device, swapchain_->swapchain, 1'000'000'000ull, semaphore,
                                  VK_NULL_HANDLE, &index);
        // Suboptimal counts as success here: the image has been acquired and the semaphore will be
        // signalled, so both must go on to be used.
        if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) {
            // A failed acquire does not signal the semaphore, so it can be returned at once for
            // another use.
            dev->give_back(semaphore);
            message = result_name(r);
            switch (r) {
            case VK_TIMEOUT:
            case VK_NOT_READY:
                return SurfaceStatus::timeout;
            case VK_ERROR_OUT_OF_DATE_KHR:
                return SurfaceStatus::outdated;
            case VK_ERROR_SURFACE_LOST_KHR:
                return SurfaceStatus::lost;
            default:
                failure = failure_of(r, "vkAcquireNextImageKHR", ErrorType::internal);
                return SurfaceStatus::validation;
            }
        }
        auto t = std::make_shared<TextureObject>();
        t->ctx = ctx;
        // Borrowed from the swapchain, which owns the image; the texture must not destroy it.
        t->image = swapchain_->images[index];
        t->desc.label = "surface texture";
        t->desc.size = {swapchain_->config.width, swapchain_->config.height, 1};
        t->desc.format = swapchain_->config.format;
        t->desc.usage = swapchain_->config.usage;
        t->format = to_vk(t->desc.format);
        t->aspect = VK_IMAGE_ASPECT_COLOR_BIT;
        // A single entry is enough, as the image has one layer and one mip level.
        t->sync.resize(1);
        // The first use waits for the acquire semaphore at every stage, so its barrier chains
        // after that wait.
        t->sync[0].write_stages = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        t->can_clear = clearable_;
        // Ties the texture to the swapchain it was acquired from, so image_index stays meaningful
        // even if configure() installs another one meanwhile.
        t->swapchain = swapchain_;
        t->image_index = index;
        t->acquired = semaphore;
        dev->adopt_surface_texture(handle, t);
        current_ = std::move(t);
        return r == VK_SUBOPTIMAL_KHR ? SurfaceStatus::suboptimal : SurfaceStatus::success;
    }

    // Finishes the frame begun by acquire(). Without an acquired texture or a live device it does
    // nothing and reports no failure.
    detail::Outcome present(Texture handle) override {
        VulkanDevice* dev = device();
        if (!current_ || dev == nullptr) return std::nullopt;
        // Moving empties current_, so a second present() without a new acquire() returns early
        // instead of queueing the same image twice.
        const std::shared_ptr<TextureObject> t = std::move(current_);
        const VkSemaphore signal = t->swapchain->present_semaphores[t->image_index];
        // Has to run before vkQueuePresentKHR: the present waits on signal, and a binary semaphore
        // needs its signal operation submitted before the wait. On failure the image is not
        // queued.
        if (auto f = dev->present(handle, signal)) return f;
        VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
        info.waitSemaphoreCount = 1;
        info.pWaitSemaphores = &signal;
        info.swapchainCount = 1;
        info.pSwapchains = &t->swapchain->swapchain;
        info.pImageIndices = &t->image_index;
        const VkResult r = vkQueuePresentKHR(dev->context()->queue, &info);
        switch (r) {
        case VK_SUCCESS:
        case VK_SUBOPTIMAL_KHR:
        case VK_ERROR_OUT_OF_DATE_KHR:
        case VK_ERROR_SURFACE_LOST_KHR:
            return std::nullopt; // the next acquire tells
        default:
            return failure_of(r, "vkQueuePresentKHR", ErrorType::internal);
        }
    }

    // Waits for the GPU first, then drops the texture and the swapchain. Calling it again, or
    // before any configure(), is harmless because every step copes with empty members.
    void unconfigure() override {
        if (VulkanDevice* d = device()) d->wait_idle();
        current_.reset();
        swapchain_.reset();
        device_state_.reset();
    }

private:
    // Null when nothing is configured, when the device has gone, or when it is not a Vulkan
    // device. The lock ends on return, so the pointer stays good only while someone else holds the
    // DeviceState.
    VulkanDevice* device() const {
        const auto state = device_state_.lock();
        return state ? dynamic_cast<VulkanDevice*>(state->backend.get()) : nullptr;
    }

    // Fills in present_modes alone, which is all configure() needs from it; the other lists stay
    // empty.
    SurfaceCapabilities capabilities_for(VkPhysicalDevice physical) const {
        SurfaceCapabilities out;
        std::uint32_t n = 0;
        vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface(), &n, nullptr);
        std::vector<VkPresentModeKHR> modes(n);
        vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface(), &n, modes.data());
        modes.resize(n);
        for (VkPresentModeKHR m : modes) {
            bool known = false;
            const PresentMode p = from_vk(m, known);
            if (known) out.present_modes.push_back(p);
        }
        return out;
    }

    std::shared_ptr<SurfaceHandle> handle_;
    std::shared_ptr<Swapchain> swapchain_;
    // Set from a successful acquire() until present() or unconfigure().
    std::shared_ptr<TextureObject> current_;
    // Weak, so a configured surface does not keep its device state alive.
    std::weak_ptr<detail::DeviceState> device_state_;
    bool clearable_ = false;
};

} // namespace

// A surface from another backend and a failed query both count as unsupported.
bool surface_supported(const detail::SurfaceBackend& surface, VkPhysicalDevice physical,
                       std::uint32_t family) {
    const auto* s = dynamic_cast<const VulkanSurface*>(&surface);
    if (s == nullptr) return false;
    VkBool32 supported = VK_FALSE;
    if (vkGetPhysicalDeviceSurfaceSupportKHR(physical, family, s->surface(), &supported) !=
        VK_SUCCESS)
        return false;
    return supported == VK_TRUE;
}

std::expected<std::shared_ptr<detail::SurfaceBackend>, std::string>
create_vulkan_surface(const std::shared_ptr<InstanceContext>& ctx, const SurfaceSource& source) {
    auto handle = std::make_shared<SurfaceHandle>();
    handle->instance = ctx;
    VkResult r = VK_ERROR_EXTENSION_NOT_PRESENT;
    if (source.kind == SurfaceSource::Kind::xlib) {
        // volk leaves the entry points of unavailable extensions null, so this has to be checked
        // before the create call.
        if (!ctx->xlib) return std::unexpected("the Vulkan loader has no X11 surfaces");
        if (source.display == nullptr || source.window == 0)
            return std::unexpected("no X11 display or window");
        VkXlibSurfaceCreateInfoKHR info{VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
        info.dpy = static_cast<Display*>(source.display);
        info.window = static_cast<Window>(source.window);
        r = vkCreateXlibSurfaceKHR(ctx->instance, &info, nullptr, &handle->surface);
    } else {
        // Every kind other than xlib is treated as Wayland.
        if (!ctx->wayland) return std::unexpected("the Vulkan loader has no Wayland surfaces");
        if (source.display == nullptr || source.wayland_surface == nullptr)
            return std::unexpected("no Wayland display or surface");
        VkWaylandSurfaceCreateInfoKHR info{VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR};
        info.display = static_cast<wl_display*>(source.display);
        info.surface = static_cast<wl_surface*>(source.wayland_surface);
        r = vkCreateWaylandSurfaceKHR(ctx->instance, &info, nullptr, &handle->surface);
    }
    if (r != VK_SUCCESS) {
        // Makes the SurfaceHandle destructor skip its destroy call when handle is released on this
        // return.
        handle->surface = VK_NULL_HANDLE;
        return std::unexpected(std::string(source.kind == SurfaceSource::Kind::xlib
                                               ? "vkCreateXlibSurfaceKHR"
                                               : "vkCreateWaylandSurfaceKHR") +
                               " failed: " + result_name(r));
    }
    return std::make_shared<VulkanSurface>(std::move(handle));
}

} // namespace quovix::gpu::vk
